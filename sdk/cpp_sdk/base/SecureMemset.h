// Memory wipes that the compiler may not drop, even when the memory is
// freed or goes out of scope right afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes zero to the first `count` bytes of `buffer` and returns 1. The
// argument order is that of memset_s; `buffer_size` and `value` are not
// consulted (the bytes written are always zero), and keeping `count` within
// the buffer is the caller's duty.
int SecureMemset(void* buffer, size_t buffer_size, int value, size_t count);
// Writes zero to the first `count` bytes of `buffer` and returns `buffer`.
void* SecureZero(void* buffer, size_t count);

// Wipes a container's bytes, then empties it.
void SecureWipe(std::string& secret);
void SecureWipe(std::vector<uint8_t>& secret);
// The text form under the name the certificate and agent code use: every
// character becomes a zero byte, then the text is emptied; its storage is
// kept, so the old content stays only as zeros.
inline void SecureClearString(std::string& text) { SecureWipe(text); }
