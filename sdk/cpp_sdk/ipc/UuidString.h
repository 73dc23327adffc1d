// Random UUIDs in text form.
#pragma once

#include <string>

// A new random UUID as 36 characters: lower-case hex digits in groups of
// 8-4-4-4-12 joined by "-", without braces.
std::string GenerateUuidString();
