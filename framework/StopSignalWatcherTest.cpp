#include "framework/StopSignalWatcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

TEST(StopSignalWatcherTest, SigtermAsksForTheStopAndSigintIsIgnored) {
  std::promise<void> stopped;
  std::atomic<int> stops{0};
  {
    korva::StopSignalWatcher watcher([&] {
      if (stops++ == 0) stopped.set_value();
    });
    ASSERT_TRUE(watcher.watching());
    // Would end this test program if it were not taken.
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(60)),
              std::future_status::ready);
  }
  EXPECT_EQ(stops.load(), 1);
  // The process is ending: a late SIGTERM cannot cut that short.
  for (int sig : {SIGTERM, SIGINT}) {
    struct sigaction now = {};
    ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << sig;
  }
  EXPECT_EQ(kill(getpid(), SIGTERM), 0);
}

}  // namespace
