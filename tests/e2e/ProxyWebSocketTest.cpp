// WebSocket upgrades through the running proxy (the HTTP/1.1 server's
// plain and TLS-intercepted paths, with the tunnel installed as its
// upgrade handler) to a Beast echo server on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "proxy/flow_store.h"
#include "proxy/websocket/upgrade_hook.h"
#include "support/AsioRun.h"
#include "support/Eventually.h"
#include "support/FakeWebSocketUpstream.h"
#include "support/ProxyHarness.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"

namespace korva {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using asio::ip::tcp;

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
    std::ofstream(dir_.Sub("upstream.pem")) << upstream_cert_.pem;
  }
  ~ProxyWebSocketTest() override { upgrade_handover::set_handler(nullptr); }

  static ModulePolicy Policy() {
    ModulePolicy policy;
    policy.proxy.vundo_loopback = false;
    return policy;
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
  // The identity token reaches a server only as the MCP inspection sets it.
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

}  // namespace
}  // namespace korva
