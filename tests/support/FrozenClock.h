// Runs the current test again in a child process of the same program whose
// wall clock stands still (libfaketime, preloaded) until the test moves it,
// for tests whose outcome depends on the second a check runs in: what a
// certificate's remaining lifetime is when it was signed and checked "now".
// The monotonic clock keeps running, so timed waits still end. Programs the
// child starts share its clock.
//
//   TEST_F(Suite, Name) {
//     if (!InFrozenClock()) return;  // the parent: the child's result is checked
//     ...                            // the child: the test proper
//     AdvanceFrozenClock(1);
//   }
//
// The including target defines KORVA_LIBFAKETIME (the library's path).
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/FileFixtures.h"
#include "support/ProgramRun.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace frozen_clock {

// The file libfaketime reads the time from, at every clock read.
constexpr char kTimeFile[] = "FAKETIME_TIMESTAMP_FILE";
constexpr char kFormat[] = "%Y-%m-%d %H:%M:%S";

inline void WriteTime(const std::string& path, time_t seconds) {
  char text[32];
  struct tm local;
  strftime(text, sizeof(text), kFormat, localtime_r(&seconds, &local));
  WriteFileBytes(path + ".new", std::string(text) + "\n");
  std::filesystem::rename(path + ".new", path);
}

}  // namespace frozen_clock

// False in the calling test's process, after checking that the child passed;
// true in the child.
inline bool InFrozenClock() {
  if (std::getenv(frozen_clock::kTimeFile) != nullptr) return true;
  EXPECT_TRUE(std::filesystem::exists(KORVA_LIBFAKETIME)) << "libfaketime is not installed";
  TempDir dir;
  const std::string timeFile = dir.Sub("time");
  frozen_clock::WriteTime(timeFile, time(nullptr));
  ScopedEnv preload("LD_PRELOAD", KORVA_LIBFAKETIME);
  ScopedEnv source(frozen_clock::kTimeFile, timeFile);
  ScopedEnv uncached("FAKETIME_NO_CACHE", "1");
  ScopedEnv monotonic("FAKETIME_DONT_FAKE_MONOTONIC", "1");
#ifdef __SANITIZE_ADDRESS__
  // libfaketime comes before the AddressSanitizer runtime in the child's
  // libraries: the runtime still works, but refuses to start unless told.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ScopedEnv linkOrder("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                          ":verify_asan_link_order=0");
#endif
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const ProgramRun run =
      RunProgram({std::filesystem::read_symlink("/proc/self/exe").string(),
                  std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  return false;
}

// In the child: moves the wall clock on by `seconds`.
inline void AdvanceFrozenClock(time_t seconds) {
  frozen_clock::WriteTime(std::getenv(frozen_clock::kTimeFile), time(nullptr) + seconds);
}
