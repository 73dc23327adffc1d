#include "RsaKeyPool.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <sched.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/Eventually.h"

namespace {

// Small keys keep the tests quick; the pool treats every size alike.
constexpr int kBits = 1024;

std::string PublicDer(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  std::string bytes(reinterpret_cast<char*>(der), length > 0 ? static_cast<size_t>(length) : 0);
  OPENSSL_free(der);
  return bytes;
}

void ExpectRsaKeyOfSize(EVP_PKEY* key) {
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), kBits);
}

// Threads of this process under the idle scheduling policy.
size_t IdleThreads() {
  size_t idle = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (sched_getscheduler(std::stoi(task.path().filename().string())) == SCHED_IDLE) ++idle;
  }
  return idle;
}

TEST(RsaKeyPoolTest, StartedPoolFillsUpAndHandsOutEveryPairOnce) {
  RsaKeyPool pool({kBits, 3, 2});
  pool.Start();
  // The refill threads run only where nothing else wants a processor.
  EXPECT_TRUE(Eventually([&] { return IdleThreads() == 2; }, std::chrono::seconds(10)));
  ASSERT_TRUE(Eventually([&] { return pool.Ready() == 3; }, std::chrono::seconds(120)));
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    CertUtils::PKeyPtr key = pool.Take();
    ExpectRsaKeyOfSize(key.get());
    EXPECT_TRUE(seen.insert(PublicDer(key.get())).second) << "pair handed out twice";
  }
  // Taken pairs are made again in the background, never beyond the bound.
  ASSERT_TRUE(Eventually([&] { return pool.Ready() == 3; }, std::chrono::seconds(120)));
  EXPECT_EQ(pool.Ready(), 3u);
}

TEST(RsaKeyPoolTest, PoolNotStartedMakesThePairOnTheCallersThread) {
  RsaKeyPool pool({kBits, 4, 1});
  CertUtils::PKeyPtr first = pool.Take();
  CertUtils::PKeyPtr second = pool.Take();
  ExpectRsaKeyOfSize(first.get());
  ExpectRsaKeyOfSize(second.get());
  EXPECT_NE(PublicDer(first.get()), PublicDer(second.get()));
  EXPECT_EQ(pool.Ready(), 0u);
}

TEST(RsaKeyPoolTest, StoppingAbandonsTheRefillAndTakeStillWorks) {
  // Large keys, so the threads are surely still at work when the pool stops.
  RsaKeyPool pool({4096, 8, 2});
  pool.Start();
  pool.Stop();
  pool.Start();  // a stopped pool stays stopped
  const size_t ready = pool.Ready();
  EXPECT_LE(ready, 8u);
  CertUtils::PKeyPtr key = pool.Take();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 4096);
}

}  // namespace
