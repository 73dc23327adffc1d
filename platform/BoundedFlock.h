// An exclusive flock that waits a bounded time.
//
// Root's writers lock files and folders that other accounts may be able to
// open (a store folder the program group reads, say): a lock such an
// account holds must delay them, never stop them for good.
#pragma once

#include <chrono>
#include <cstdint>

// How long a writer waits for a lock another process holds.
inline constexpr std::chrono::milliseconds kFlockWaitBound{5000};

// Takes an exclusive flock on `fd`, retrying for up to `bound`. Returns
// ERROR_SUCCESS, ERROR_TIMEOUT when another holder kept it all that time,
// or the code of whatever else failed.
uint32_t LockExclusiveWithin(int fd, std::chrono::milliseconds bound = kFlockWaitBound);
