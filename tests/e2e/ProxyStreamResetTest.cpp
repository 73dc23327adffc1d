// HTTP/2 clients that reset their streams through the proxy: a reset
// cancels the stream's upstream exchange (its upstream connection closes),
// and no more requests than the connection's stream limit are ever in
// flight upstream, also from a client that never acknowledges the limit and
// resets every stream it opens.

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "proxy/h2_support.h"
#include "support/Eventually.h"
#include "support/ProxyHarness.h"
#include "support/RawH2Client.h"

namespace korva {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Reads requests and never answers; counts the request heads it has seen
// and the connections still open.
class HoldingUpstream {
 public:
  HoldingUpstream() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    asio::co_spawn(io_, Accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HoldingUpstream() {
    io_.stop();
    thread_.join();
  }
  HoldingUpstream(const HoldingUpstream&) = delete;
  HoldingUpstream& operator=(const HoldingUpstream&) = delete;

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int heads() const { return heads_; }
  int open() const { return open_; }

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket =
          co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      ++open_;
      asio::co_spawn(io_, Hold(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> Hold(tcp::socket socket) {
    std::string data;
    char chunk[4096];
    for (;;) {
      boost::system::error_code error;
      const size_t read = co_await socket.async_read_some(
          asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      data.append(chunk, read);
      for (size_t end; (end = data.find("\r\n\r\n")) != std::string::npos;) {
        ++heads_;
        data.erase(0, end + 4);
      }
    }
    --open_;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<int> heads_{0};
  std::atomic<int> open_{0};
  std::thread thread_;
};

ModulePolicy test_policy() {
  ModulePolicy policy;
  policy.proxy.vundo_loopback = false;
  return WithTestClients(std::move(policy));
}

TEST(ProxyStreamResetTest, ResetStreamsCancelTheirExchangesAndInFlightRequestsStayBounded) {
  const int limit = static_cast<int>(h2::kMaxConcurrentStreams);
  ProxyHarness proxy(test_policy());
  HoldingUpstream upstream;
  RawH2Client client(proxy.port(), "127.0.0.1:" + std::to_string(upstream.port()));

  // Three times the limit of requests the upstream never answers: the
  // limit reaches it, the rest is refused.
  std::string burst;
  for (int i = 0; i < 3 * limit; ++i) burst += client.Request(2 * i + 1);
  client.Send(burst);
  ASSERT_TRUE(Eventually([&] { return upstream.heads() == limit && upstream.open() == limit; }));

  // Resetting them cancels each exchange: its upstream connection closes.
  std::string resets;
  for (int i = 0; i < 3 * limit; ++i) resets += RawH2Client::Reset(2 * i + 1);
  client.Send(resets);
  ASSERT_TRUE(Eventually([&] { return upstream.open() == 0; }));

  // Rapid reset on a second connection (fewer resets than the HTTP/2
  // library's own allowance): every request reset at once after it was
  // sent. Then one request at a time, answered by no one, until one is
  // taken (those the cancelled tasks still count against are refused).
  const int before = upstream.heads();
  RawH2Client rapid_client(proxy.port(), "127.0.0.1:" + std::to_string(upstream.port()));
  constexpr int kRapid = 900;
  std::string rapid;
  for (int i = 0; i < kRapid; ++i) {
    rapid += rapid_client.Request(2 * i + 1) + RawH2Client::Reset(2 * i + 1);
  }
  rapid_client.Send(rapid);
  uint32_t next = 2 * kRapid + 1;
  ASSERT_TRUE(Eventually([&] {
    if (upstream.open() == 0) rapid_client.Send(rapid_client.Request(next += 2));
    return upstream.open() > 0;
  }));
  // Every request taken has come in as a head.
  ASSERT_TRUE(Eventually([&] { return upstream.heads() - before >= upstream.open(); }));
  const int rapid_upstream = upstream.heads() - before - upstream.open();
  std::printf("rapid reset: %d of %d reset requests went upstream (stream limit %d)\n",
              rapid_upstream, kRapid, limit);
  EXPECT_LE(rapid_upstream, limit);
}

}  // namespace
}  // namespace korva
