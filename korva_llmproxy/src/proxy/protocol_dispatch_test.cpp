#include "proxy/protocol_dispatch.h"

#include <gtest/gtest.h>

#include <utility>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "proxy/prefixed_stream.h"
#include "support/FakeModuleHost.h"

namespace korva {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// What a serving step received.
struct Served {
  std::string path;  // "tls" or "http"
  size_t prefix_size = 0;
  std::optional<HttpProtocol> protocol;
  std::string read;  // what it read through a PrefixedStream
  bool had_peer = false;
};

class ProtocolDispatchTest : public testing::Test {
 protected:
  ProtocolDispatchTest() {
    targets_.serve_tls = [this](tcp::socket socket, std::string prefix) -> asio::awaitable<ServeResult> {
      served_ = Served{"tls", prefix.size(), std::nullopt, prefix, false};
      socket.close();
      co_return fail_with_;
    };
    targets_.serve_http = [this](tcp::socket socket, std::string prefix, HttpProtocol protocol,
                                 std::optional<tcp::endpoint> peer) -> asio::awaitable<ServeResult> {
      served_ = Served{"http", prefix.size(), protocol, "", peer.has_value()};
      PrefixedStream stream(std::move(socket), std::move(prefix));
      std::string text;
      const std::string until = protocol == HttpProtocol::kHttp2 ? "SM\r\n\r\n" : "\r\n\r\n";
      co_await asio::async_read_until(stream, asio::dynamic_buffer(text), until, asio::use_awaitable);
      served_.read = text;
      co_return fail_with_;
    };
  }

  // Connects, sends `bytes` (then closes), and runs dispatch on the
  // accepted socket until it ends.
  void Dispatch(const std::string& bytes) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    if (!bytes.empty()) asio::write(client, asio::buffer(bytes));
    client.shutdown(tcp::socket::shutdown_send);
    // The coroutine keeps its reference parameters: they outlive it here.
    const ClientDeadlines deadlines;
    std::future<void> done = asio::co_spawn(
        io, protocol_dispatch::dispatch_connection(std::move(accepted), "m", slot_, targets_,
                                                   deadlines),
        asio::use_future);
    io.run();
    done.get();
  }

  FakeModuleHost host_;
  CallbackSlot slot_{std::make_shared<ModuleCallback>(&host_, "m")};
  DispatchTargets targets_;
  Served served_;
  ServeResult fail_with_;
};

TEST_F(ProtocolDispatchTest, ConnectionsGoWhereTheirFirstBytesSay) {
  struct Case {
    std::string bytes;
    std::vector<FakeModuleHost::Line> lines;
    std::string path;
    size_t prefix_size;
    std::optional<HttpProtocol> protocol;
    std::string read;
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string post = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n";
  const Case cases[] = {
      {"", {{2, "[m] Protocol sniff error: End of file"}}, "", 0, std::nullopt, ""},
      {"OPTIONS * HTTP/1.1\r\n\r\n", {{2, "[m] Unknown protocol, closing connection"}}, "", 0,
       std::nullopt, ""},
      {"TRACE / HTTP/1.1\r\n\r\n", {{2, "[m] Unknown protocol, closing connection"}}, "", 0,
       std::nullopt, ""},
      {"get / HTTP/1.1\r\n\r\n", {{2, "[m] Unknown protocol, closing connection"}}, "", 0,
       std::nullopt, ""},
      // What the client sent before dispatch read comes along whole.
      {get, {}, "http", get.size(), HttpProtocol::kHttp1, get},
      {post, {}, "http", post.size(), HttpProtocol::kHttp1, post},
      {kPreface, {}, "http", sizeof(kPreface) - 1, HttpProtocol::kHttp2, kPreface},
      {"\x16\x03\x01garbage", {}, "tls", 10, std::nullopt, "\x16\x03\x01garbage"},
      {"PUT", {{2, "[m] HTTP protocol sniff error: End of file"}}, "", 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    served_ = Served{};
    const size_t before = host_.lines().size();
    Dispatch(c.bytes);
    const std::vector<FakeModuleHost::Line> lines = host_.lines();
    EXPECT_EQ(std::vector<FakeModuleHost::Line>(lines.begin() + before, lines.end()), c.lines);
    EXPECT_EQ(served_.path, c.path);
    EXPECT_EQ(served_.prefix_size, c.prefix_size);
    EXPECT_EQ(served_.protocol, c.protocol);
    EXPECT_EQ(served_.read, c.read);
    if (c.path == "http") {
      EXPECT_TRUE(served_.had_peer);
    }
  }
}

TEST_F(ProtocolDispatchTest, ServingFailuresAreWarnings) {
  fail_with_ = ServeFailure{true, "no policy"};
  Dispatch("GET / HTTP/1.1\r\n\r\n");
  Dispatch("\x16");
  fail_with_ = ServeFailure{false, "reset"};
  Dispatch("GET / HTTP/1.1\r\n\r\n");
  Dispatch("\x16");
  EXPECT_EQ(host_.lines(), (std::vector<FakeModuleHost::Line>{
                               {2, "[m] HTTP proxy init failed: no policy"},
                               {2, "[m] TLS proxy init failed: no policy"},
                               {2, "[m] HTTP proxy error: reset"},
                               {2, "[m] TLS proxy error: reset"}}));
}

TEST(PrefixedStreamTest, AShortReadNeverMixesPrefixAndSocketBytes) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  PrefixedStream stream(acceptor.accept(), "abcdef");
  asio::write(client, asio::buffer(std::string("XYZ")));
  std::vector<std::string> reads;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          char buffer[4];
          const size_t n = co_await stream.async_read_some(asio::buffer(buffer), asio::use_awaitable);
          reads.emplace_back(buffer, n);
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(reads, (std::vector<std::string>{"abcd", "ef", "XYZ"}));
  EXPECT_EQ(stream.prefix_left(), 0u);
}

TEST(ProtocolDispatchNamesTest, Classification) {
  EXPECT_EQ(http_protocol_name(HttpProtocol::kHttp1), "Http1");
  EXPECT_EQ(http_protocol_name(HttpProtocol::kHttp2), "Http2");
  for (int byte = 0; byte < 256; ++byte) {
    const SniffedProtocol expected =
        byte == 0x16 ? SniffedProtocol::kTls
        : (byte == 'C' || byte == 'D' || byte == 'G' || byte == 'H' || byte == 'P')
            ? SniffedProtocol::kHttp
            : SniffedProtocol::kUnknown;
    EXPECT_EQ(protocol_dispatch::classify_first_byte(static_cast<unsigned char>(byte)), expected);
  }
  EXPECT_EQ(protocol_dispatch::classify_http_prefix("PRI * HTTP/2.0\r\n\r"), HttpProtocol::kHttp2);
  EXPECT_EQ(protocol_dispatch::classify_http_prefix("PRI * HTTP/2.0\r\n\n"), HttpProtocol::kHttp1);
}

}  // namespace
}  // namespace korva
