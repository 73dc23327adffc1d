#include "korva/sdk/MultitaskFixedPeriodTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"

namespace {

using std::chrono::milliseconds;

constexpr uint32_t kNever = 3'600'000;  // a due time no test waits for


// Gives a timer that has misbehaved the chance to show it.
void Linger() { std::this_thread::sleep_for(milliseconds(100)); }

// A record of task runs that tests can read while the tasks write it.
class Journal {
 public:
  MultitaskFixedPeriodTimer::Task Entry(std::string name) {
    return [this, name] {
      std::lock_guard<std::mutex> lock(mu_);
      entries_.push_back(name);
    };
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  size_t size() { return entries().size(); }

 private:
  std::mutex mu_;
  std::vector<std::string> entries_;
};

TEST(MultitaskFixedPeriodTimerTest, OneShotRunsEveryTaskOnceInOrder) {
  Journal journal;
  std::thread::id starter = std::this_thread::get_id();
  std::atomic<bool> ran_elsewhere{false};
  MultitaskFixedPeriodTimer timer(0, 5);
  timer.AddTask(journal.Entry("A"));
  timer.AddTask(journal.Entry("B"));
  timer.AddTask([&] { ran_elsewhere = std::this_thread::get_id() != starter; });
  ASSERT_TRUE(timer.Start());

  ASSERT_TRUE(Eventually([&] { return journal.size() == 2; }));
  Linger();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(ran_elsewhere);
}

TEST(MultitaskFixedPeriodTimerTest, PeriodicTimerRepeatsUntilStopped) {
  Journal journal;
  MultitaskFixedPeriodTimer timer(2, 1);
  timer.AddTask(journal.Entry("A"));
  timer.AddTask(journal.Entry("B"));
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(Eventually([&] { return journal.size() >= 6; }));
  timer.Stop();

  const std::vector<std::string> at_stop = journal.entries();
  Linger();
  EXPECT_EQ(journal.entries(), at_stop);
  ASSERT_EQ(at_stop.size() % 2, 0u) << "an expiry was cut short";
  for (size_t i = 0; i < at_stop.size(); ++i) EXPECT_EQ(at_stop[i], i % 2 ? "B" : "A");
}

TEST(MultitaskFixedPeriodTimerTest, StopBeforeTheDueTimeRunsNothingAndDestroysTheTasks) {
  auto token = std::make_shared<int>(0);
  std::atomic<int> runs{0};
  MultitaskFixedPeriodTimer timer(0, 50);
  timer.AddTask([token, &runs] { ++runs; });
  ASSERT_TRUE(timer.Start());
  timer.Stop();
  EXPECT_EQ(token.use_count(), 1);
  Linger();
  EXPECT_EQ(runs, 0);
  timer.Stop();  // a second Stop is harmless
}

TEST(MultitaskFixedPeriodTimerTest, StopWaitsForTheRunningExpiry) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> second_ran{false};
  MultitaskFixedPeriodTimer timer(0, 1);
  timer.AddTask([&entered, released] {
    entered.set_value();
    released.wait();
  });
  timer.AddTask([&second_ran] { second_ran = true; });
  ASSERT_TRUE(timer.Start());
  entered.get_future().wait();

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    timer.Stop();
    stopped = true;
  });
  Linger();
  EXPECT_FALSE(stopped);
  release.set_value();
  stopper.join();
  EXPECT_TRUE(second_ran);
}

TEST(MultitaskFixedPeriodTimerTest, StartOnAnArmedTimerReplacesIt) {
  std::atomic<int> runs{0};
  MultitaskFixedPeriodTimer timer(0, 30);
  timer.AddTask([&runs] { ++runs; });
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(Eventually([&] { return runs >= 1; }));
  Linger();
  EXPECT_EQ(runs, 1);
}

TEST(MultitaskFixedPeriodTimerTest, StartsFromTwoThreadsAtOnceKeepOneArming) {
  std::atomic<int> runs{0};
  MultitaskFixedPeriodTimer timer(0, 0);
  timer.AddTask([&runs] { ++runs; });
  for (int round = 0; round < 2000; ++round) {
    std::thread other([&timer] { timer.Start(); });
    timer.Start();
    other.join();
  }
  timer.Stop();
  EXPECT_GT(runs.load(), 0);
}

TEST(MultitaskFixedPeriodTimerTest, StartAgainAfterAFiredOneShotFiresAgain) {
  // The pattern of a caller that adds a task and starts for every new
  // request without stopping in between: each Start fires once, with every
  // task added so far.
  Journal journal;
  MultitaskFixedPeriodTimer timer(0, 1);
  timer.AddTask(journal.Entry("first"));
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(Eventually([&] { return journal.size() == 1; }));
  timer.AddTask(journal.Entry("second"));
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(Eventually([&] { return journal.size() == 3; }));
  Linger();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"first", "first", "second"}));
}

TEST(MultitaskFixedPeriodTimerTest, StopFromATaskDoesNotWaitForItself) {
  Journal journal;
  std::atomic<bool> stop_returned{false};
  MultitaskFixedPeriodTimer timer(1, 1);
  timer.AddTask(journal.Entry("A"));
  timer.AddTask([&] {
    timer.Stop();
    stop_returned = true;
  });
  timer.AddTask(journal.Entry("after"));
  ASSERT_TRUE(timer.Start());

  ASSERT_TRUE(Eventually([&] { return stop_returned.load(); }));
  Linger();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"A"}));

  // The timer can be armed again.
  timer.AddTask(journal.Entry("again"));
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(Eventually([&] { return journal.size() >= 2; }));
  timer.Stop();
  EXPECT_EQ(journal.entries()[1], "again");
}

TEST(MultitaskFixedPeriodTimerTest, ATaskMayDestroyItsTimer) {
  auto timer = std::make_unique<MultitaskFixedPeriodTimer>(0, 1);
  std::atomic<bool> destroyed{false};
  auto token = std::make_shared<int>(0);
  timer->AddTask([&timer, &destroyed, token] {
    timer.reset();
    destroyed = true;
  });
  std::weak_ptr<int> watch = token;
  token.reset();
  ASSERT_TRUE(timer->Start());
  ASSERT_TRUE(Eventually([&] { return destroyed.load(); }));
  // The task itself goes once its expiry has ended.
  ASSERT_TRUE(Eventually([&] { return watch.expired(); }));
}

TEST(MultitaskFixedPeriodTimerTest, ChangeDueTimeOnAStoppedTimerTakesEffectAtStart) {
  std::atomic<int> runs{0};
  MultitaskFixedPeriodTimer timer(0, kNever);
  timer.ChangeDueTime(1);
  timer.AddTask([&runs] { ++runs; });
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
}

TEST(MultitaskFixedPeriodTimerTest, ChangeDueTimeRearmsAnArmedTimer) {
  std::atomic<int> runs{0};
  MultitaskFixedPeriodTimer timer(0, kNever);
  timer.AddTask([&runs] { ++runs; });
  ASSERT_TRUE(timer.Start());
  timer.ChangeDueTime(1);
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  // A fired one-shot timer stays armed and fires again when re-armed.
  timer.ChangeDueTime(1);
  ASSERT_TRUE(Eventually([&] { return runs == 2; }));
}

TEST(MultitaskFixedPeriodTimerTest, DestructorStopsTheTimer) {
  std::atomic<int> runs{0};
  {
    MultitaskFixedPeriodTimer timer(0, 50);
    timer.AddTask([&runs] { ++runs; });
    timer.AddTask({});  // an empty callable is ignored
    ASSERT_TRUE(timer.Start());
  }
  Linger();
  EXPECT_EQ(runs, 0);
}

}  // namespace
