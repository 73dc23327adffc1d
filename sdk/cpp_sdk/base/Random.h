// Random values: one cryptographically secure number, and fast draws from
// Mersenne Twister engines that are not fit for secrets (a number in a
// range, the same as zero-padded text, an alphanumeric string).
#pragma once

#include <cstdint>
#include <string>

namespace Random {

// A number in [min, max] from OpenSSL's generator, reduced by a plain
// modulo; (0, 4294967295) gives the 32 drawn bits as they are. `min`
// without drawing when max <= min. When OpenSSL's generator fails the
// kernel's (getrandom) is asked instead; only when both fail, with an error
// line for each, does it return `min`.
uint32_t GenerateSecurityRandomNumber(uint32_t min, uint32_t max);

// Uniform in [smaller, larger] of the two bounds, over the whole unsigned
// range, from an engine made and seeded for this call.
uint32_t GenerateRandomNumber(uint32_t a, uint32_t b);

// GenerateRandomNumber(a, b) in decimal, padded on the left with "0" to the
// number of digits of `b`; a longer number is written whole.
std::string GenerateRandomNumberString(uint32_t a, uint32_t b);

// `length` characters drawn from the 62 digits and ASCII letters by one
// process-wide engine, seeded once on first use; safe from any thread.
std::string GenerateRandomString(uint64_t length);

}  // namespace Random
