// Runs a piece of a test as another account without forking: on a thread
// of its own whose credentials alone become `nobody`'s (raw system calls
// change the calling thread only; glibc's wrappers would change them all).
// The thread ends with its credentials. A forked child of a threaded test
// process could not allocate safely; this can. Needs root.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <utility>

// What `work` returned, or nothing when the thread could not become nobody.
template <typename Work>
auto OnThreadAsNobody(Work work) -> std::optional<decltype(work())> {
  constexpr long kNobody = 65534;
  std::optional<decltype(work())> result;
  std::thread([&] {
    if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
        syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
        syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) {
      return;
    }
    result = work();
  }).join();
  return result;
}
