#include "base/TimeUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ScopedEnv.h"

namespace {

// Sets TZ for the test's lifetime and makes the C library re-read it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz) : env_("TZ", tz) { TimeUtils::ResetTimeZone(); }
  ~ScopedTimeZone() { TimeUtils::ResetTimeZone(); }

 private:
  ScopedEnv env_;
};

const std::string kStamp = "%Y-%m-%d %H:%M:%S";

TEST(TimeUtilsTest, FormatTimeInUtc) {
  ScopedTimeZone tz("UTC0");
  struct Case {
    int64_t ms;
    bool with_ms;
    std::string format;
    bool dst_prefix;
    std::string expected;
  } cases[] = {
      {45, true, kStamp, false, "1970-01-01 00:00:00.45"},
      {0, true, kStamp, false, "1970-01-01 00:00:00.0"},
      {5, true, kStamp, false, "1970-01-01 00:00:00.5"},
      {450, true, kStamp, true, "1970-01-01 00:00:00.450"},
      {1709629622045, true, kStamp, false, "2024-03-05 09:07:02.45"},
      {1709629622045, false, "%Y%m%d", false, "20240305"},
      {-1000, true, kStamp, false, ""},
      {32536799999LL * 1000, false, "%Y", false, "3001"},
      {32536800000LL * 1000, false, "%Y", false, ""},
      // More than 39 characters of date-time: only the milliseconds remain.
      {45, true, kStamp + "  " + kStamp, false, ".45"},
      {45, false, kStamp + " " + kStamp, false, "1970-01-01 00:00:00 1970-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeUtils::FormatTime(c.ms, c.with_ms, c.format, c.dst_prefix), c.expected)
        << c.ms << " " << c.format;
  }
}

TEST(TimeUtilsTest, FormatTimeMarksDaylightSavingTime) {
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2024-07-01 12:00:00 UTC is 14:00 summer time in this zone.
  EXPECT_EQ(TimeUtils::FormatTime(1719835200000, false, kStamp, true), "DST 2024-07-01 14:00:00");
  EXPECT_EQ(TimeUtils::FormatTime(1719835200000, false, kStamp, false), "2024-07-01 14:00:00");
  // Winter: no prefix.
  EXPECT_EQ(TimeUtils::FormatTime(1704110400000, false, kStamp, true), "2024-01-01 13:00:00");
}

TEST(TimeUtilsTest, FormatTimeTextReadsLikeStrtoll) {
  ScopedTimeZone tz("UTC0");
  EXPECT_EQ(TimeUtils::FormatTimeText("45", true, kStamp), "1970-01-01 00:00:00.45");
  EXPECT_EQ(TimeUtils::FormatTimeText("  1000xyz", false, kStamp), "1970-01-01 00:00:01");
  EXPECT_EQ(TimeUtils::FormatTimeText("abc", true, kStamp), "1970-01-01 00:00:00.0");
  EXPECT_EQ(TimeUtils::FormatTimeText("-5000", true, kStamp), "");
}

TEST(TimeUtilsTest, TimeZoneIsTheStandardOffsetInWholeHours) {
  struct Case {
    const char* tz;
    const char* expected;
  } cases[] = {
      {"UTC0", "0"},
      {"CST-8", "8"},
      {"EST5", "-5"},
      {"NST3:30", "-3"},
      {"IST-5:30", "5"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "1"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(TimeUtils().GetTimeZone(), c.expected) << c.tz;
  }
}

TEST(TimeUtilsTest, FileTimeConversion) {
  EXPECT_EQ(TimeUtils::FileTimeToUnixMs(Uint64ToFileTime(0)), 0u);
  EXPECT_EQ(TimeUtils::FileTimeToUnixMs(Uint64ToFileTime(kFileTimeUnixEpoch)), 0u);
  EXPECT_EQ(TimeUtils::FileTimeToUnixMs(Uint64ToFileTime(kFileTimeUnixEpoch + 12345678)), 1234u);
}

TEST(TimeUtilsTest, DatePartsInLocalTime) {
  {
    ScopedTimeZone tz("UTC0");
    DateParts parts = TimeUtils::GetDateParts(0);
    EXPECT_EQ(parts.day, 1);
    EXPECT_EQ(parts.month, 1);
    EXPECT_EQ(parts.year, 1970);
    DateParts bad = TimeUtils::GetDateParts(-86400000);
    EXPECT_EQ(bad.day + bad.month + bad.year, 0);
  }
  ScopedTimeZone tz("EST5");
  DateParts parts = TimeUtils::GetDateParts(0);
  EXPECT_EQ(parts.day, 31);
  EXPECT_EQ(parts.month, 12);
  EXPECT_EQ(parts.year, 1969);
}

TEST(TimeUtilsTest, ClockReadingsAgree) {
  ScopedTimeZone tz("CST-8");
  int64_t ms = TimeUtils::GetCurrentTimeMs();
  int64_t sec = TimeUtils::GetCurrentTimeSec();
  EXPECT_LE(sec * 1000, TimeUtils::GetCurrentTimeMs());
  EXPECT_GE(sec, ms / 1000);
  EXPECT_GE(std::stoll(TimeUtils().GetCurrentTimeMsString()), ms);

  int64_t seconds_of_day = TimeUtils::GetSecondsOfDay();
  EXPECT_GE(seconds_of_day, 0);
  EXPECT_LT(seconds_of_day, 86400);

  // UTC read as local time in a zone of UTC+8: eight hours before now.
  int64_t shifted = TimeUtils::GetUtcWallClockMs();
  int64_t now = TimeUtils::GetCurrentTimeMs();
  EXPECT_NEAR(static_cast<double>(now - shifted), 8.0 * 3600 * 1000, 5000.0);

  int64_t mono = TimeUtils::GetMonotonicMs();
  EXPECT_GE(TimeUtils::GetMonotonicMs(), mono);
  EXPECT_GT(TimeUtils::GetTickCountMs(), 0u);
}

TEST(TimeUtilsTest, TodayRangeCoversNow) {
  ScopedTimeZone tz("UTC0");
  DayRangeMs range = TimeUtils::GetTodayRangeMs();
  int64_t now = TimeUtils::GetCurrentTimeMs();
  EXPECT_EQ(range.start % 86400000, 0);
  EXPECT_EQ(range.end - range.start, 86399000);
  EXPECT_LE(range.start, now);
  EXPECT_GE(range.end + 1000, now);
}

}  // namespace
