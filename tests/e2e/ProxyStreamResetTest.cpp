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

std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload) {
  const size_t length = payload.size();
  std::string frame = {static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                       static_cast<char>(length),       static_cast<char>(type),
                       static_cast<char>(flags),        static_cast<char>(stream >> 24),
                       static_cast<char>(stream >> 16), static_cast<char>(stream >> 8),
                       static_cast<char>(stream)};
  return frame + std::string(payload);
}

// A raw HTTP/2 client with prior knowledge that never acknowledges the
// proxy's SETTINGS, so the proxy's HTTP/2 library holds it to no stream
// limit of its own.
class RawH2Client {
 public:
  RawH2Client(uint16_t port, std::string authority)
      : socket_(io_), authority_(std::move(authority)) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
    nghttp2_hd_deflate_new(&deflater_, 4096);
    Send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + Frame(NGHTTP2_SETTINGS, 0, 0, ""));
  }
  ~RawH2Client() { nghttp2_hd_deflate_del(deflater_); }

  // A GET on `stream` that ends the stream, as frame bytes.
  std::string Request(uint32_t stream) {
    const std::string path = "/r" + std::to_string(stream);
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", "GET"}, {":scheme", "http"}, {":authority", authority_}, {":path", path}};
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : fields) {
      nva.push_back({reinterpret_cast<uint8_t*>(name.data()),
                     reinterpret_cast<uint8_t*>(value.data()), name.size(), value.size(),
                     NGHTTP2_NV_FLAG_NONE});
    }
    std::string block(nghttp2_hd_deflate_bound(deflater_, nva.data(), nva.size()), '\0');
    const ssize_t length = nghttp2_hd_deflate_hd(
        deflater_, reinterpret_cast<uint8_t*>(block.data()), block.size(), nva.data(), nva.size());
    block.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return Frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM | NGHTTP2_FLAG_END_HEADERS, stream,
                 block);
  }
  static std::string Reset(uint32_t stream) {
    return Frame(NGHTTP2_RST_STREAM, 0, stream, std::string("\0\0\0\x08", 4));
  }
  void Send(const std::string& bytes) {
    boost::system::error_code ignored;
    asio::write(socket_, asio::buffer(bytes), ignored);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::string authority_;
  nghttp2_hd_deflater* deflater_ = nullptr;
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
