// Clock readings, conversions and time texts. Everything is computed per
// call from the system clock and the C library's local-time conversion.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileTime.h"

struct DateParts {
  int32_t day = 0;    // 1-31
  int32_t month = 0;  // 1-12
  int32_t year = 0;   // four digits
};

struct DayRangeMs {
  int64_t start = 0;
  int64_t end = 0;
};

class TimeUtils {
 public:
  virtual ~TimeUtils() = default;

  // Local offset from UTC in whole hours ("8", "-5", "0"); the standard-time
  // offset in zones with daylight-saving time.
  virtual std::string GetTimeZone();
  // Current milliseconds since 1970 in decimal.
  virtual std::string GetCurrentTimeMsString();

  // Local time of `time_ms` formatted with strftime conventions, then "." and
  // the milliseconds without leading zeros when asked for, with "DST " in
  // front when asked for and daylight-saving time is in force. Empty when the
  // time cannot be converted (negative or beyond the year 3000).
  static std::string FormatTime(int64_t time_ms, bool with_ms, const std::string& format,
                                bool dst_prefix);
  static std::string FormatCurrentTime(bool with_ms, const std::string& format);
  // `FormatTime` of the decimal number in `time_text` (strtoll rules).
  static std::string FormatTimeText(const std::string& time_text, bool with_ms,
                                    const std::string& format);

  static uint64_t FileTimeToUnixMs(const FILETIME& file_time);

  static int64_t GetCurrentTimeMs();
  static int64_t GetCurrentTimeSec();
  // Seconds since local midnight, 0-86399.
  static int32_t GetSecondsOfDay();
  // Monotonic milliseconds with an arbitrary origin.
  static int64_t GetMonotonicMs();
  // Milliseconds since system start.
  static uint64_t GetTickCountMs();
  // Start and end (23:59:59) of the current local day in ms since 1970.
  static DayRangeMs GetTodayRangeMs();
  // Day, month and year of `time_ms` in local time; all 0 on failure.
  static DateParts GetDateParts(int64_t time_ms);
  // Now shifted by the local standard-time offset: UTC read as local time.
  static int64_t GetUtcWallClockMs();
  // Re-reads the time-zone settings (TZ).
  static void ResetTimeZone();
};
