// Kernel tests need root. Without it they show as skipped, except under CI,
// which runs as root: there a missing root must fail the test, not hide it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

inline bool RunningUnderCi() {
  const char *ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Use at the top of a test body or SetUp; `what` names what needs root.
#define KORVA_REQUIRE_ROOT(what)                                               \
  do {                                                                         \
    if (geteuid() != 0) {                                                      \
      if (RunningUnderCi())                                                    \
        FAIL() << "CI runs as root; " what " must be tested there";            \
      GTEST_SKIP() << what " needs root; run as root";                         \
    }                                                                          \
  } while (false)
