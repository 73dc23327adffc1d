#include "korva/sdk/safe_containers/ThreadSafeQueue.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"

namespace {

// An item whose copy fails the way its flag says.
struct Fragile {
  enum Failure { kNone, kNoMemory, kOther };
  Failure failure = kNone;
  int value = 0;

  Fragile(Failure f, int v) : failure(f), value(v) {}
  Fragile(const Fragile& other) : failure(other.failure), value(other.value) {
    if (failure == kNoMemory) throw std::bad_alloc();
    if (failure == kOther) throw std::runtime_error("bad item");
  }
  Fragile(Fragile&&) = default;
};

TEST(ThreadSafeQueueTest, FirstInFirstOutAcrossThreads) {
  ThreadSafeQueue<int> queue;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&queue, t] {
      for (int i = 0; i < 1000; ++i) queue.push(t * 1000 + i);
    });
  }
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(queue.size(), 4000u);
  std::vector<int> last_of(4, -1);
  while (auto item = queue.try_pop()) {
    const int writer = *item / 1000;
    EXPECT_GT(*item, last_of[writer]);  // each writer's items stay in order
    last_of[writer] = *item;
  }
  EXPECT_TRUE(queue.empty());
}

TEST(ThreadSafeQueueTest, AFailedCopyIsLeftOutWithAnErrorLine) {
  LogCapture log;
  ThreadSafeQueue<Fragile> queue;
  queue.push(Fragile(Fragile::kNone, 1));
  queue.push(Fragile(Fragile::kNoMemory, 2));
  queue.push(Fragile(Fragile::kOther, 3));
  queue.push(Fragile(Fragile::kNone, 4));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Failed to alloc memory: std::bad_alloc"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Parse exception: bad item"));
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.try_pop()->value, 1);
  EXPECT_EQ(queue.try_pop()->value, 4);
}

}  // namespace
