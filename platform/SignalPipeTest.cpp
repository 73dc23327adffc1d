#include "platform/SignalPipe.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "platform/LastError.h"

namespace {

TEST(SignalPipeTest, SignalsArriveAsBytesAndGetTheirDispositionsBack) {
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &saved), 0);
  {
    std::unique_ptr<SignalPipe> pipe = SignalPipe::Open({SIGUSR1, SIGUSR2});
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->Take(), 0);
    ASSERT_EQ(raise(SIGUSR2), 0);
    ASSERT_EQ(raise(SIGUSR1), 0);
    EXPECT_EQ(pipe->Take(), SIGUSR2);
    EXPECT_EQ(pipe->Take(), SIGUSR1);
    EXPECT_EQ(pipe->Take(), 0);

    // A signal goes to one pipe at a time.
    EXPECT_EQ(SignalPipe::Open({SIGUSR1}), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
  }
  struct sigaction now = {};
  ASSERT_EQ(sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  EXPECT_NE(SignalPipe::Open({SIGUSR1}), nullptr);
  sigaction(SIGUSR1, &saved, nullptr);
}

void SomeoneElsesHandler(int) {}

TEST(SignalPipeTest, SignalHandledByAnotherPartOfTheProcessIsBusy) {
  struct sigaction other = {};
  other.sa_handler = SomeoneElsesHandler;
  sigemptyset(&other.sa_mask);
  struct sigaction saved = {};
  ASSERT_EQ(sigaction(SIGUSR2, &other, &saved), 0);
  SetLastError(0);
  EXPECT_EQ(SignalPipe::Open({SIGUSR2}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  ASSERT_EQ(sigaction(SIGUSR2, &saved, nullptr), 0);
  EXPECT_NE(SignalPipe::Open({SIGUSR2}), nullptr);
}

}  // namespace
