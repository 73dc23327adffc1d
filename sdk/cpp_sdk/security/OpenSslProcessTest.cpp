#include "security/OpenSslProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ProgramRun.h"

namespace {

// A thread that used OpenSSL and ends after the process began to exit: its
// error queue is lost when OpenSSL's exit work has already run, and freed
// by the thread's end when the process set OpenSSL up first.
TEST(OpenSslProcessTest, AThreadEndingDuringExitFreesWhatOpenSslGaveIt) {
  const ProgramRun plain = RunProgram({KORVA_OPENSSL_THREAD_AT_EXIT});
  EXPECT_NE(plain.exit_code, 0) << plain.output;
  EXPECT_THAT(plain.output, ::testing::ContainsRegex("blocks the thread left: [1-9]"));

  const ProgramRun initialised = RunProgram({KORVA_OPENSSL_THREAD_AT_EXIT, "--init"});
  EXPECT_EQ(initialised.exit_code, 0) << initialised.output;
  EXPECT_THAT(initialised.output, ::testing::HasSubstr("blocks the thread left: 0"));
}

}  // namespace
