#include "proxy/leaf_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "support/GateCertProvider.h"

namespace korva::tls_proxy {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Outcome = std::optional<IoResult<CertificatePair>>;

class LeafWaitTest : public ::testing::Test {
 protected:
  LeafWaitTest() {
    tcp::acceptor acceptor(io_, {asio::ip::address_v4::loopback(), 0});
    client_.connect(acceptor.local_endpoint());
    acceptor.accept(server_);
  }

  // Runs a wait for `name` on the server side of the connection.
  std::optional<Outcome> Wait(const std::string& name) {
    std::optional<Outcome> outcome;
    // The coroutine keeps its reference parameters: they outlive it here.
    const std::optional<asio::ip::address> no_ip;
    asio::co_spawn(io_, wait_for_leaf(*cache_, name, name, no_ip, server_),
                   [&](std::exception_ptr, Outcome result) { outcome = std::move(result); });
    io_.run_for(std::chrono::seconds(10));
    io_.restart();
    return outcome;
  }

  std::shared_ptr<GateCertProvider::Gate> gate_ = std::make_shared<GateCertProvider::Gate>();
  boost::asio::thread_pool pool_{2};
  std::shared_ptr<LeafCache> cache_ = std::make_shared<LeafCache>(
      std::make_unique<GateCertProvider>(gate_), pool_.get_executor(), LeafCache::Limits{16, 1});
  asio::io_context io_;
  tcp::socket client_{io_};
  tcp::socket server_{io_};
};

TEST_F(LeafWaitTest, TheLeafComesAndTheConnectionIsLeftAsItWas) {
  client_.send(asio::buffer(std::string("hello")));
  const std::optional<Outcome> outcome = Wait("a.test");
  ASSERT_TRUE(outcome && *outcome);
  ASSERT_TRUE((*outcome)->ok());
  EXPECT_EQ((*outcome)->value().cert_der, "a.test#1");
  std::string read(5, '\0');
  asio::read(server_, asio::buffer(read));
  EXPECT_EQ(read, "hello");
}

TEST_F(LeafWaitTest, AClientThatClosesWhileItWaitsWithdrawsAndItsLeafIsNotMade) {
  gate_->Close();
  auto busy = cache_->request("busy.test", "busy.test", std::nullopt, [](auto) {});
  ASSERT_TRUE(gate_->AwaitRequests(1));
  client_.close();
  const std::optional<Outcome> outcome = Wait("gone.test");
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  gate_->Open();
  pool_.join();
  EXPECT_EQ(gate_->Requests(), std::vector<std::string>{"busy.test"});
}

}  // namespace
}  // namespace korva::tls_proxy
