#include "korva/sdk/KoObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/CountedPayload.h"

namespace {

TEST(KoObjectTest, NewObjectReleasedOnceWithoutAddRefIsFreed) {
  int freed = 0;
  CountedPayload::Create(&freed)->Release();  // 0 -> -1
  EXPECT_EQ(freed, 1);
}

TEST(KoObjectTest, LastReleaseFreesExactlyOnce) {
  int freed = 0;
  CountedPayload* payload = CountedPayload::Create(&freed);
  payload->AddRef();
  payload->AddRef();
  payload->Release();
  EXPECT_EQ(freed, 0);
  payload->Release();
  EXPECT_EQ(freed, 1);
}

TEST(KoObjectTest, ReferencesTakenAndDroppedOnManyThreads) {
  int freed = 0;
  CountedPayload* payload = CountedPayload::Create(&freed);
  payload->AddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([payload] {
      for (int i = 0; i < 10000; ++i) {
        payload->AddRef();
        payload->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(freed, 0);
  payload->Release();
  EXPECT_EQ(freed, 1);
}

}  // namespace
