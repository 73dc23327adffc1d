// Hex helpers of the pattern components, over caller-supplied buffers and
// without allocation.
#pragma once

#include <cstdint>

// Writes the 2n hex characters of `data` (high nibble first, A-F when
// `uppercase`) and a NUL into `out` and returns 2n. When `capacity` is
// below 2n + 1 (or n is negative) it writes only a NUL at out[0], where
// there is room for it, and returns 0.
int filter_bytes_to_hex(char* out, int capacity, const unsigned char* data, int n, int uppercase);
// The hex character of the low four bits of `nibble`.
char filter_hex_digit(unsigned int nibble, int uppercase);
// 0-15 for 0-9, a-f and A-F; 255 for anything else.
unsigned char filter_hex_value(char c);
// Reads pairs of hex digits from the NUL-terminated `text` into `out`,
// skipping any run of spaces before each pair, and returns the number of
// bytes written. -1 for a pair with a missing second digit, a non-hex
// digit, a pair beyond `capacity`, or spaces at the very end.
int filter_hex_to_bytes(unsigned char* out, int capacity, const char* text);
// Writes the low n bytes of `value` (n from 1 to 4), most significant
// first, as 2n hex characters and a NUL, and returns 2n. When `capacity` is
// below 2n + 1 (or n is outside 1-4) it writes only a NUL at out[0], where
// there is room for it, and returns 0.
int filter_uint_to_hex(char* out, int capacity, uint32_t value, int n, int uppercase);
