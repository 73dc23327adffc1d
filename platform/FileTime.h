// The Windows file time: 100-nanosecond intervals since 1601-01-01 UTC,
// kept as two 32-bit halves, low first.
#pragma once

#include <cstdint>

struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

// Intervals of 100 ns between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

inline uint64_t FileTimeToUint64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

inline FILETIME Uint64ToFileTime(uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<uint32_t>(value & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<uint32_t>(value >> 32);
  return ft;
}
