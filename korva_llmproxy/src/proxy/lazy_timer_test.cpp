#include "proxy/lazy_timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace korva {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A timer set again before it fires runs only the last limit's work, and no
// sooner than that limit; one cleared runs nothing.
TEST(LazyTimerTest, OnlyTheLastLimitSetRunsAndNotBeforeItHasPassed) {
  struct Case {
    std::string name;
    milliseconds first;
    milliseconds second;  // zero: clear() instead
  };
  for (const Case& test : {Case{"moved later", milliseconds(10), milliseconds(80)},
                           Case{"moved sooner", milliseconds(500), milliseconds(10)},
                           Case{"cleared", milliseconds(10), milliseconds(0)}}) {
    SCOPED_TRACE(test.name);
    boost::asio::io_context io;
    LazyTimer timer(io.get_executor());
    std::vector<std::string> ran;
    Clock::time_point second_ran{};
    const Clock::time_point start = Clock::now();
    timer.set(test.first, [&] { ran.push_back("first"); });
    if (test.second.count() == 0) {
      timer.clear();
    } else {
      timer.set(test.second, [&] {
        ran.push_back("second");
        second_ran = Clock::now();
      });
    }
    io.run_for(std::chrono::milliseconds(1000));
    if (test.second.count() == 0) {
      EXPECT_TRUE(ran.empty());
    } else {
      ASSERT_EQ(ran, std::vector<std::string>{"second"});
      EXPECT_GE(second_ran - start, test.second);
    }
  }
}

// Set again and again, as for each request of a connection, the timer runs
// the work of a limit that was left to pass, once.
TEST(LazyTimerTest, ALimitLeftToPassAfterManySetsRunsOnce) {
  boost::asio::io_context io;
  LazyTimer timer(io.get_executor());
  int runs = 0;
  for (int i = 0; i < 1000; ++i) timer.set(milliseconds(20), [&] { ++runs; });
  io.run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace korva
