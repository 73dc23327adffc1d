#include "proxy/leaf_cache.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <ctime>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "proxy/tls_server_config.h"
#include "support/CertFixtures.h"
#include "support/GateCertProvider.h"

namespace korva {
namespace {

// The answers that reached the waiters, by waiter name.
class Answers {
 public:
  LeafCache::Done For(const std::string& waiter) {
    return [this, waiter](IoResult<CertificatePair> pair) {
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.emplace(waiter, pair.ok() ? pair.value().cert_der : "error: " + pair.error().message);
      changed_.notify_all();
    };
  }
  // Waits (at most 10 s, so a fault fails instead of hanging) for `count`.
  std::map<std::string, std::string> Await(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_.size() >= count; });
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> answers_;
};

class LeafCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<LeafCache> Cache(LeafCache::Limits limits = {}) {
    return std::make_shared<LeafCache>(std::make_unique<GateCertProvider>(gate_), pool_.get_executor(),
                                       limits);
  }
  std::string Leaf(LeafCache& cache, const std::string& name) {
    Answers answers;
    auto ticket = cache.request(name, name, std::nullopt, answers.For("w"));
    return answers.Await(1)["w"];
  }

  std::shared_ptr<GateCertProvider::Gate> gate_ = std::make_shared<GateCertProvider::Gate>();
  boost::asio::thread_pool pool_{4};
};

TEST_F(LeafCacheTest, ALeafIsSharedByEveryRequestForTheExactName) {
  auto cache = Cache();
  const std::string first = Leaf(*cache, "api.example.test");
  EXPECT_EQ(first, "api.example.test#1");
  EXPECT_EQ(Leaf(*cache, "api.example.test"), first);
  ASSERT_TRUE(cache->find("api.example.test"));
  EXPECT_EQ(cache->find("api.example.test")->cert_der, first);
  EXPECT_EQ(Leaf(*cache, "API.example.test"), "API.example.test#2");
  // Failures are not kept.
  EXPECT_EQ(Leaf(*cache, "fail.test"), "error: PostSyncCommand failed");
  EXPECT_EQ(Leaf(*cache, "fail.test"), "error: PostSyncCommand failed");
  EXPECT_FALSE(cache->find("fail.test"));
  EXPECT_EQ(gate_->Requests(),
            (std::vector<std::string>{"api.example.test", "API.example.test", "fail.test",
                                      "fail.test"}));
}

TEST_F(LeafCacheTest, ConnectionsShowingOneLeafShareOneTlsServerSide) {
  KeyPtr key = MakeRsaKey();
  TestCertSpec spec;
  spec.subject = {{"CN", "a.test"}};
  spec.not_before = std::time(nullptr) - 60;
  const std::vector<unsigned char> key_der = RsaKeyPkcs1Der(key.get());
  gate_->Answer("a.test", PemToDer(MakeCertPem(spec, key.get())),
                std::string(key_der.begin(), key_der.end()));
  auto cache = Cache();
  std::promise<IoResult<CertificatePair>> made;
  auto ticket = cache->request("a.test", "a.test", std::nullopt,
                               [&made](IoResult<CertificatePair> pair) { made.set_value(pair); });
  const IoResult<CertificatePair> first = made.get_future().get();
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(first.value().server_config);
  const std::optional<CertificatePair> later = cache->find("a.test");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->server_config, first.value().server_config);
  EXPECT_EQ(tls_proxy::server_config_of(*later).value(), first.value().server_config);
}

TEST_F(LeafCacheTest, WaitersForOneNameShareOneRequest) {
  auto cache = Cache({1024, 4});
  gate_->Close();
  Answers answers;
  std::vector<std::unique_ptr<LeafCache::Ticket>> tickets;
  for (const char* waiter : {"a1", "a2", "a3"}) {
    tickets.push_back(cache->request("a.test", "a.test", std::nullopt, answers.For(waiter)));
  }
  tickets.push_back(cache->request("b.test", "b.test", std::nullopt, answers.For("b1")));
  ASSERT_TRUE(gate_->AwaitRequests(2));
  tickets.push_back(cache->request("a.test", "a.test", std::nullopt, answers.For("a4")));
  gate_->Open();
  const auto got = answers.Await(5);
  ASSERT_EQ(got.size(), 5u);
  for (const char* waiter : {"a2", "a3", "a4"}) EXPECT_EQ(got.at(waiter), got.at("a1"));
  EXPECT_NE(got.at("b1"), got.at("a1"));
  EXPECT_EQ(gate_->Requests().size(), 2u);
}

TEST_F(LeafCacheTest, ARequestWhoseWaitersAllLeftIsDropped) {
  auto cache = Cache({1024, 1});
  gate_->Close();
  Answers answers;
  auto first = cache->request("first.test", "first.test", std::nullopt, answers.For("first"));
  ASSERT_TRUE(gate_->AwaitRequests(1));
  auto left = cache->request("left.test", "left.test", std::nullopt, answers.For("left"));
  auto left_too = cache->request("left.test", "left.test", std::nullopt, answers.For("left2"));
  auto kept = cache->request("kept.test", "kept.test", std::nullopt, answers.For("kept"));
  left.reset();
  left_too.reset();
  gate_->Open();
  const auto got = answers.Await(2);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got.count("left"), 0u);
  EXPECT_EQ(gate_->Requests(), (std::vector<std::string>{"first.test", "kept.test"}));
  EXPECT_FALSE(cache->find("left.test"));
}

TEST_F(LeafCacheTest, ANewRootCaClearsTheLeaves) {
  auto cache = Cache();
  Leaf(*cache, "a.test");
  cache->root_ca_seen("root A");
  EXPECT_TRUE(cache->find("a.test"));
  cache->root_ca_seen("root A");
  EXPECT_TRUE(cache->find("a.test"));
  cache->root_ca_seen("root B");
  EXPECT_FALSE(cache->find("a.test"));
  EXPECT_EQ(Leaf(*cache, "a.test"), "a.test#2");
  cache->clear();
  EXPECT_FALSE(cache->find("a.test"));
}

TEST_F(LeafCacheTest, ALeafIsRenewedOnceThreeQuartersOfItsValidityHavePassed) {
  auto cache = Cache();
  gate_->Answer("fresh.test", CertificateDer(-1, 29));
  gate_->Answer("aged.test", CertificateDer(-23, 7));
  Leaf(*cache, "fresh.test");
  Leaf(*cache, "aged.test");
  EXPECT_TRUE(cache->find("fresh.test"));
  EXPECT_FALSE(cache->find("aged.test"));
  Leaf(*cache, "aged.test");
  EXPECT_EQ(gate_->Requests(),
            (std::vector<std::string>{"fresh.test", "aged.test", "aged.test"}));
}

TEST_F(LeafCacheTest, TheLeastRecentlyUsedLeafGoesWhenTheCacheIsFull) {
  auto cache = Cache({2, 4});
  Leaf(*cache, "a.test");
  Leaf(*cache, "b.test");
  EXPECT_TRUE(cache->find("a.test"));
  Leaf(*cache, "c.test");
  EXPECT_TRUE(cache->find("a.test"));
  EXPECT_FALSE(cache->find("b.test"));
  EXPECT_TRUE(cache->find("c.test"));
}

TEST_F(LeafCacheTest, AClosedCacheDropsItsQueueAndTakesNoRequests) {
  auto cache = Cache({1024, 1});
  gate_->Close();
  Answers answers;
  auto first = cache->request("first.test", "first.test", std::nullopt, answers.For("first"));
  ASSERT_TRUE(gate_->AwaitRequests(1));
  auto queued = cache->request("queued.test", "queued.test", std::nullopt, answers.For("queued"));
  cache->close();
  EXPECT_EQ(Leaf(*cache, "late.test"), "error: Certificate cache closed");
  gate_->Open();
  pool_.join();
  EXPECT_EQ(gate_->Requests(), std::vector<std::string>{"first.test"});
}

}  // namespace
}  // namespace korva
