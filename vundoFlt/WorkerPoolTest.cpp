#include "vundoFlt/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/Eventually.h"
#include "support/ThreadCount.h"

namespace {

// An idle pool holds no thread; jobs that wait at once get a thread each,
// up to the limit; the job over it runs once a thread is free.
TEST(WorkerPoolTest, ThreadsStartAsJobsWaitAtOnceUpToTheLimit) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::atomic<int> done{0};
  {
    WorkerPool pool(2, "pool-test");
    EXPECT_EQ(ThreadsNamed("pool-test"), 0u);
    for (int i = 0; i < 3; ++i) {
      pool.Post([&] {
        ++running;
        released.wait();
        ++done;
      });
    }
    ASSERT_TRUE(Eventually([&] { return running == 2; }));
    EXPECT_EQ(ThreadsNamed("pool-test"), 2u);
    release.set_value();
    ASSERT_TRUE(Eventually([&] { return done == 3; }));
    EXPECT_EQ(ThreadsNamed("pool-test"), 2u);
  }
  EXPECT_EQ(ThreadsNamed("pool-test"), 0u);
}

}  // namespace
