#include "base/TimeUtils.h"

#include <time.h>

#include <cstdlib>

namespace {

// The bounds of the Windows bounds-checked local-time conversion: 0 up to
// 3001-01-19 07:59:59 UTC.
constexpr int64_t kMaxConvertibleSeconds = 32536799999LL;

// The precise system time in 100-ns ticks since 1970.
int64_t NowTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

bool ToLocal(int64_t seconds, struct tm* out) {
  if (seconds < 0 || seconds > kMaxConvertibleSeconds) return false;
  time_t t = static_cast<time_t>(seconds);
  return localtime_r(&t, out) != nullptr;
}

}  // namespace

std::string TimeUtils::GetTimeZone() {
  time_t now = time(nullptr);
  struct tm utc{};
  struct tm local{};
  gmtime_r(&now, &utc);
  localtime_r(&now, &local);
  utc.tm_isdst = 0;
  int64_t utc_seconds = static_cast<int64_t>(mktime(&utc));
  int64_t local_seconds = static_cast<int64_t>(mktime(&local));
  return std::to_string((local_seconds - utc_seconds) / 3600);
}

std::string TimeUtils::GetCurrentTimeMsString() { return std::to_string(GetCurrentTimeMs()); }

std::string TimeUtils::FormatTime(int64_t time_ms, bool with_ms, const std::string& format,
                                  bool dst_prefix) {
  int64_t seconds = time_ms / 1000;
  int64_t millis = time_ms % 1000;
  struct tm local{};
  if (!ToLocal(seconds, &local)) return std::string();

  char buf[40] = {};
  if (strftime(buf, sizeof(buf), format.c_str(), &local) == 0) buf[0] = '\0';
  std::string result(buf);
  if (with_ms) {
    result += '.';
    result += std::to_string(millis);
  }
  if (dst_prefix && local.tm_isdst > 0) result.insert(0, "DST ");
  return result;
}

std::string TimeUtils::FormatCurrentTime(bool with_ms, const std::string& format) {
  return FormatTime(GetCurrentTimeMs(), with_ms, format, false);
}

std::string TimeUtils::FormatTimeText(const std::string& time_text, bool with_ms,
                                      const std::string& format) {
  long long value = std::strtoll(time_text.c_str(), nullptr, 10);
  return FormatTime(static_cast<int64_t>(value), with_ms, format, false);
}

uint64_t TimeUtils::FileTimeToUnixMs(const FILETIME& file_time) {
  uint64_t ticks = FileTimeToUint64(file_time);
  if (ticks == 0) return 0;
  return (ticks - kFileTimeUnixEpoch) / 10000;
}

int64_t TimeUtils::GetCurrentTimeMs() { return NowTicks() / 10000; }

int64_t TimeUtils::GetCurrentTimeSec() { return NowTicks() / 10000000; }

int32_t TimeUtils::GetSecondsOfDay() {
  time_t now = time(nullptr);
  struct tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

int64_t TimeUtils::GetMonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t TimeUtils::GetTickCountMs() {
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

DayRangeMs TimeUtils::GetTodayRangeMs() {
  struct tm local{};
  if (!ToLocal(GetCurrentTimeMs() / 1000, &local)) return DayRangeMs{};

  // The start is computed as standard time, while the end keeps the
  // daylight-saving flag the first conversion left behind.
  struct tm start = local;
  start.tm_hour = 0;
  start.tm_min = 0;
  start.tm_sec = 0;
  start.tm_isdst = 0;
  int64_t start_seconds = static_cast<int64_t>(mktime(&start));

  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 59;
  int64_t end_seconds = static_cast<int64_t>(mktime(&local));
  return DayRangeMs{start_seconds * 1000, end_seconds * 1000};
}

DateParts TimeUtils::GetDateParts(int64_t time_ms) {
  struct tm local{};
  if (!ToLocal(time_ms / 1000, &local)) return DateParts{};
  return DateParts{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}

int64_t TimeUtils::GetUtcWallClockMs() {
  time_t now = static_cast<time_t>(GetCurrentTimeSec());
  struct tm utc{};
  gmtime_r(&now, &utc);
  utc.tm_isdst = 0;
  return static_cast<int64_t>(mktime(&utc)) * 1000;
}

void TimeUtils::ResetTimeZone() { tzset(); }
