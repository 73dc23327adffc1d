// WebSocket upgrades through the running proxy (the HTTP/1.1 server's
// plain and TLS-intercepted paths, with the tunnel installed as its
// upgrade handler) to a Beast echo server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "proxy/flow_store.h"
#include "proxy/log_utils.h"
#include "proxy/websocket/upgrade_hook.h"
#include "support/AsioRun.h"
#include "support/Eventually.h"
#include "support/FakeWebSocketUpstream.h"
#include "support/ProxyHarness.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedUpstream.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"

namespace korva {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using asio::ip::tcp;

constexpr char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char kAccept[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

std::string UpgradeHead(const std::string& target, const std::string& authority,
                        const std::string& connection) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: " + connection +
         "\r\nUpgrade: websocket\r\nSec-WebSocket-Key: " + kKey +
         "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

bool HasLine(RecordingHostCallback& host, const std::string& text) {
  for (const auto& line : host.Logs()) {
    if (line.text == text) return true;
  }
  return false;
}

size_t CountLines(RecordingHostCallback& host, const std::string& start) {
  size_t count = 0;
  for (const auto& line : host.Logs()) count += line.text.rfind(start, 0) == 0;
  return count;
}

std::vector<Flow> Flows() {
  std::shared_ptr<FlowSink> store = flow_store::get();
  return RunAsio([&] { return store->get_flows(); });
}

class ProxyWebSocketTest : public testing::Test {
 protected:
  ProxyWebSocketTest() {
    static asio::thread_pool blocking(1);
    flow_store::init(50, 65536, blocking.get_executor());
    websocket::install_upgrade_handler();
  }
  ~ProxyWebSocketTest() override { upgrade_handover::set_handler(nullptr); }

  static ModulePolicy Policy() {
    ModulePolicy policy;
    policy.proxy.vundo_loopback = false;
    return WithTestClients(std::move(policy));
  }

  // Sends "hello" as a masked text frame and reads the echo; the flow of
  // the tunnel is there once both sides have closed.
  template <typename Stream>
  void Exchange(ws::stream<Stream>& socket, const std::string& host, uint16_t port) {
    socket.set_option(ws::stream_base::decorator([](ws::request_type& request) {
      request.set(beast::http::field::authorization, "Bearer secret-token");
      request.set("X-Tavix-Token", "from-the-client");
    }));
    socket.handshake(host + ":" + std::to_string(port), "/chat?x=1");
    socket.text(true);
    socket.write(asio::buffer(std::string("hello")));
    beast::flat_buffer buffer;
    socket.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "hello");
    // A TLS peer may end without a TLS close of its own: not an error here.
    boost::system::error_code ignored;
    socket.close(ws::close_code::normal, ignored);
    // A close that failed part-way leaves the socket open (Beast closes it
    // only on success), and the tunnel would wait for this side until the
    // test ends: close it here either way.
    beast::get_lowest_layer(socket).close(ignored);
  }

  void ExpectTunnelFlow(const std::string& protocol, const std::string& url) {
    ASSERT_TRUE(Eventually([] { return !Flows().empty(); }));
    const Flow flow = Flows().back();
    EXPECT_EQ(flow.protocol, protocol);
    EXPECT_EQ(flow.response_status, 101);
    EXPECT_EQ(flow.request_url, url);
    EXPECT_EQ(flow.request_headers.at("authorization"), "***");
    EXPECT_EQ(flow.raw_request.find("secret-token"), std::string::npos);
    ASSERT_GE(flow.ws_messages.size(), 2u);
    EXPECT_EQ(flow.ws_messages[0].direction, "send");
    EXPECT_EQ(flow.ws_messages[0].opcode, "text");
    EXPECT_EQ(flow.ws_messages[0].payload, "hello");
    EXPECT_EQ(flow.ws_messages[1].direction, "recv");
    EXPECT_EQ(flow.ws_messages[1].payload, "hello");
  }

  TempDir dir_;
  TestServerCert upstream_cert_{"localhost"};
  // Written before the proxy starts, which reads its trust store then.
  const bool trust_written_ = [this] {
    std::ofstream(dir_.Sub("upstream.pem")) << upstream_cert_.pem;
    return true;
  }();
  ScopedEnv trust_{"SSL_CERT_FILE", dir_.Sub("upstream.pem")};
  ScopedEnv no_dir_{"SSL_CERT_DIR", dir_.path()};
  ProxyHarness proxy_{Policy()};
  asio::io_context io_;
};

TEST_F(ProxyWebSocketTest, PlainUpgradeReachesTheUpstreamAndIsRecorded) {
  FakeWebSocketUpstream upstream;
  ws::stream<tcp::socket> client(io_);
  client.next_layer().connect({asio::ip::address_v4::loopback(), proxy_.port()});
  Exchange(client, "127.0.0.1", upstream.port());

  const std::vector<FakeWebSocketUpstream::Request> requests = upstream.requests();
  ASSERT_EQ(requests.size(), 1u);
  const FakeWebSocketUpstream::Request& seen = requests[0];
  EXPECT_EQ(seen.target(), "/chat?x=1");
  EXPECT_EQ(seen[beast::http::field::authorization], "Bearer secret-token");
  EXPECT_EQ(seen[beast::http::field::host], "127.0.0.1:" + std::to_string(upstream.port()));
  // The identity token reaches a server only as the MCP screening sets it.
  EXPECT_EQ(seen.count("X-Tavix-Token"), 0u);
  ExpectTunnelFlow("WS", "http://127.0.0.1:" + std::to_string(upstream.port()) + "/chat?x=1");
}

TEST_F(ProxyWebSocketTest, UpgradeThroughTheInterceptedTlsPathGoesUpstreamOverTls) {
  FakeWebSocketUpstream upstream(upstream_cert_.config);
  asio::ssl::context client_tls(asio::ssl::context::tls_client);
  client_tls.add_certificate_authority(asio::buffer(proxy_.ca_pem()));
  client_tls.set_verify_mode(asio::ssl::verify_peer);
  ws::stream<asio::ssl::stream<tcp::socket>> client(io_, client_tls);
  SSL_set_tlsext_host_name(client.next_layer().native_handle(), "localhost");
  SSL_set1_host(client.next_layer().native_handle(), "localhost");
  beast::get_lowest_layer(client).connect({asio::ip::address_v4::loopback(), proxy_.port()});
  client.next_layer().handshake(asio::ssl::stream_base::client);
  Exchange(client, "localhost", upstream.port());

  ASSERT_EQ(upstream.requests().size(), 1u);
  ExpectTunnelFlow("WSS", "https://localhost:" + std::to_string(upstream.port()) + "/chat?x=1");
}

TEST_F(ProxyWebSocketTest, AFrameBehindThe101AndAKeepAliveUpgradeHeaderPassAsSent) {
  for (const bool over_tls : {false, true}) {
    SCOPED_TRACE(over_tls ? "tls" : "plain");
    const std::string welcome = "\x81\x07welcome";
    std::promise<std::string> handshake;
    ScriptedUpstream upstream(
        [&](Peer& peer) {
          handshake.set_value(peer.ReadUntil("\r\n\r\n"));
          // The 101 and the first frame in one write.
          peer.Write(kAccept + welcome);
          peer.ReadAll();
          peer.ShutdownSend();
        },
        over_tls ? upstream_cert_.config : nullptr);
    const std::string authority =
        (over_tls ? "localhost:" : "127.0.0.1:") + std::to_string(upstream.port());

    asio::ssl::context client_tls(asio::ssl::context::tls_client);
    client_tls.add_certificate_authority(asio::buffer(proxy_.ca_pem()));
    client_tls.set_verify_mode(asio::ssl::verify_peer);
    tcp::socket socket(io_);
    socket.connect({asio::ip::address_v4::loopback(), proxy_.port()});
    std::optional<asio::ssl::stream<tcp::socket&>> tls;
    if (over_tls) {
      tls.emplace(socket, client_tls);
      SSL_set_tlsext_host_name(tls->native_handle(), "localhost");
      SSL_set1_host(tls->native_handle(), "localhost");
      tls->handshake(asio::ssl::stream_base::client);
    }
    Peer client(socket, tls ? &*tls : nullptr);
    const size_t flows_before = Flows().size();
    client.Write(UpgradeHead("/chat?x=1", authority, "keep-alive, Upgrade"));

    EXPECT_EQ(client.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    EXPECT_EQ(client.ReadExactly(welcome.size()), welcome);
    EXPECT_EQ(handshake.get_future().get(),
              "GET /chat?x=1 HTTP/1.1\r\nhost: " + authority +
                  "\r\nconnection: keep-alive, Upgrade\r\nupgrade: websocket\r\n"
                  "sec-websocket-key: " + kKey + "\r\nsec-websocket-version: 13\r\n\r\n");
    client.ShutdownSend();
    client.ReadAll();

    ASSERT_TRUE(Eventually([&] { return Flows().size() == flows_before + 1; }));
    const Flow flow = Flows().back();
    EXPECT_EQ(flow.protocol, over_tls ? "WSS" : "WS");
    ASSERT_EQ(flow.ws_messages.size(), 1u);
    EXPECT_EQ(flow.ws_messages[0].direction, "recv");
    EXPECT_EQ(flow.ws_messages[0].payload, "welcome");
  }
}

// Plain requests and upgrades naming the proxy's own port: the proxy
// neither connects to itself nor hands the upgrade over again, and with no
// instance url a self-addressed request has nowhere to go.
TEST_F(ProxyWebSocketTest, RequestsAndUpgradesToTheProxysOwnPortAreRefused) {
  log_utils::set_log_flags(true, false, false);
  const std::string port = std::to_string(proxy_.port());
  const std::string forward_failed = "Proxy Error: Failed to connect to upstream";
  const std::string connect_failed = "Proxy Error: WebSocket upstream connect failed";
  struct Case {
    std::string host;
    bool upgrade;
    std::string body;
    std::string line;
  };
  std::vector<Case> cases;
  size_t handed_over = 0;
  for (const std::string host : {"127.1", "0.0.0.0", "[::1]"}) {
    const std::string refusal =
        "refusing to forward to the proxy itself: " + (host == "[::1]" ? "::1" : host) + ":" + port;
    // Refused by the exchange, which names the cause.
    cases.push_back({host, false, "Proxy Error: upstream exchange failed: " + refusal + "\n",
                     "[m] Failed to forward: " + refusal});
    cases.push_back(
        {host, true, connect_failed, "[m] WebSocket: upstream connect failed: " + refusal});
    ++handed_over;
  }
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    for (const bool upgrade : {false, true}) {
      cases.push_back({host, upgrade, forward_failed, "[m] Failed to forward: instance url not set"});
    }
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + (c.upgrade ? " upgrade" : " request"));
    tcp::socket socket(io_);
    socket.connect({asio::ip::address_v4::loopback(), proxy_.port()});
    const std::string authority = c.host + ":" + port;
    asio::write(socket, asio::buffer(c.upgrade ? UpgradeHead("/ws", authority, "Upgrade")
                                               : "GET / HTTP/1.1\r\nHost: " + authority +
                                                     "\r\nConnection: close\r\n\r\n"));
    // Bounded, so that a proxy looping into itself fails the test rather
    // than hanging it.
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> answer;
    bool answered = false;
    beast::http::async_read(socket, buffer, answer,
                            [&](boost::system::error_code error, size_t) { answered = !error; });
    io_.restart();
    io_.run_for(std::chrono::seconds(30));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.result_int(), 502);
    EXPECT_EQ(answer.body(), c.body);
    EXPECT_TRUE(Eventually([&] { return HasLine(proxy_.host(), c.line); }));
  }
  // One hand-over for each upgrade refused at connect: none looped back.
  EXPECT_EQ(CountLines(proxy_.host(), "[m] WebSocket upgrade: "), handed_over);
}

}  // namespace
}  // namespace korva
