#include "proxy/websocket/upgrade.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>

#include "korva/module_callback.h"
#include "module_defs/module_policy.h"
#include "proxy/flow_store.h"
#include "proxy/log_utils.h"
#include "proxy/upstream_tls_contexts.h"
#include "proxy/websocket/relay.h"
#include "proxy/websocket/tunnel_memory.h"
#include "support/Eventually.h"
#include "support/FakeModuleHost.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedUpstream.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"

namespace korva::websocket {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

constexpr char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char kAccept[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// A frame with FIN set and `opcode`, masked with a fixed key when `masked`.
std::string Frame(uint8_t opcode, const std::string& payload, bool masked,
                  std::optional<uint64_t> claimed_length = std::nullopt) {
  const uint64_t length = claimed_length.value_or(payload.size());
  std::string frame(1, static_cast<char>(0x80 | opcode));
  const char mask_bit = masked ? '\x80' : '\0';
  if (length < 126) {
    frame += static_cast<char>(mask_bit | static_cast<char>(length));
  } else if (length < 65536) {
    frame += static_cast<char>(mask_bit | 126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  }
  if (!masked) return frame + payload;
  const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
  frame.append(key, 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

class WebSocketUpgradeTest : public testing::Test {
 protected:
  WebSocketUpgradeTest() { log_utils::set_log_flags(true, false, false); }
  ~WebSocketUpgradeTest() override {
    io_.stop();
    thread_.join();
    blocking_.join();
  }

  UpgradeRequest Request(uint16_t port, bool tls = false, const std::string& target = "/chat?x=1",
                         const std::string& host = "127.0.0.1") {
    UpgradeRequest request;
    request.head.method(http::verb::get);
    request.head.target(target);
    request.head.version(11);
    request.head.insert("Host", host + ":" + std::to_string(port));
    request.head.insert("Connection", "keep-alive, Upgrade");
    request.head.insert("Upgrade", "websocket");
    request.head.insert("Sec-WebSocket-Key", kKey);
    request.head.insert("Sec-WebSocket-Version", "13");
    request.head.insert("Authorization", "Bearer secret-token");
    request.target = *TargetUrl::parse((tls ? "https://" : "http://") + host + ":" +
                                       std::to_string(port) + target);
    request.host = host;
    request.tls = tls;
    request.tag = "c1";
    request.log = log_;
    request.masked_headers = LoggingConfig().masked_headers;
    request.recorder = store_;
    // The trust store as the test has set it up.
    if (tls) request.upstream_tls = UpstreamTlsContexts::load().value()->websocket;
    return request;
  }

  UpgradeOutcome Upgrade(UpgradeRequest request) {
    return asio::co_spawn(io_, handle_upgrade(std::move(request)), asio::use_future).get();
  }

  // Answers the client with the 101 and runs the tunnel over the proxy's
  // end of a fresh connection; the test gets the client's end.
  struct Client {
    tcp::socket socket;
    std::future<void> tunnel;
  };
  Client RunTunnel(UpgradeOutcome answer, std::string client_bytes = "") {
    tcp::acceptor acceptor(client_io_, {asio::ip::address_v4::loopback(), 0});
    tcp::socket client(client_io_);
    client.connect(acceptor.local_endpoint());
    auto proxy_side = std::make_unique<tcp::socket>(io_);
    acceptor.accept(*proxy_side);
    http::write(*proxy_side, answer.response);
    auto stream = std::make_unique<AnyStream>(std::move(proxy_side));
    Tunnel tunnel = std::move(*answer.tunnel);
    std::future<void> done = asio::co_spawn(
        io_,
        [tunnel = std::move(tunnel), stream = std::move(stream),
         client_bytes = std::move(client_bytes)]() mutable -> asio::awaitable<void> {
          co_await tunnel.run(std::move(stream), std::move(client_bytes));
        },
        asio::use_future);
    return Client{std::move(client), std::move(done)};
  }

  std::vector<Flow> Flows() {
    return asio::co_spawn(io_, store_->get_flows(), asio::use_future).get();
  }

  bool Logged(int32_t level, const std::string& text) const {
    const auto lines = host_.lines();
    return std::find(lines.begin(), lines.end(), FakeModuleHost::Line{level, text}) != lines.end();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_{[this] { io_.run(); }};
  asio::io_context client_io_;
  asio::thread_pool blocking_{1};
  std::shared_ptr<FlowStore> store_ = std::make_shared<FlowStore>(100, 65536, blocking_.get_executor());
  FakeModuleHost host_;
  std::shared_ptr<CallbackSlot> log_ =
      std::make_shared<CallbackSlot>(std::make_shared<ModuleCallback>(&host_, "llm"));
};

TEST_F(WebSocketUpgradeTest, TheHandshakeAndFramesPassUnchangedAndAreRecordedMasked) {
  std::promise<std::string> handshake;
  std::promise<std::string> received;
  const std::string server_hello = Frame(0x1, "welcome", false);
  ScriptedUpstream upstream([&](Peer& peer) {
    handshake.set_value(peer.ReadUntil("\r\n\r\n"));
    // The 101 and the first frame in one write.
    peer.Write(kAccept + server_hello);
    received.set_value(peer.ReadAll());
    peer.ShutdownSend();
  });
  UpgradeOutcome answer = Upgrade(Request(upstream.port()));
  ASSERT_EQ(answer.response.result_int(), 101);
  EXPECT_EQ(answer.response["sec-websocket-accept"], "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  ASSERT_TRUE(answer.tunnel.has_value());
  Client client = RunTunnel(std::move(answer));

  const std::string port = std::to_string(upstream.port());
  EXPECT_EQ(handshake.get_future().get(),
            "GET /chat?x=1 HTTP/1.1\r\nhost: 127.0.0.1:" + port +
                "\r\nconnection: keep-alive, Upgrade\r\nupgrade: websocket\r\n"
                "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: 13\r\n"
                "authorization: Bearer secret-token\r\n\r\n");

  Peer peer(client.socket, nullptr);
  EXPECT_EQ(peer.ReadUntil("\r\n\r\n").rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
  EXPECT_EQ(peer.ReadExactly(server_hello.size()), server_hello);
  const std::string hello = Frame(0x1, "hello", true);
  peer.Write(hello);
  peer.ShutdownSend();
  EXPECT_EQ(received.get_future().get(), hello);
  EXPECT_EQ(peer.ReadAll(), "");
  client.tunnel.get();

  const std::vector<Flow> flows = Flows();
  ASSERT_EQ(flows.size(), 1u);
  const Flow& flow = flows[0];
  EXPECT_EQ(flow.protocol, "WS");
  EXPECT_EQ(flow.response_status, 101);
  EXPECT_EQ(flow.request_method, "GET");
  EXPECT_EQ(flow.request_url, "http://127.0.0.1:" + port + "/chat?x=1");
  EXPECT_EQ(flow.raw_response, "101 Switching Protocols (WebSocket tunnel closed, 2 frame(s) captured)");
  ASSERT_EQ(flow.ws_messages.size(), 2u);
  EXPECT_EQ(flow.ws_messages[0].direction, "recv");
  EXPECT_EQ(flow.ws_messages[0].payload, "welcome");
  EXPECT_EQ(flow.ws_messages[1].direction, "send");
  EXPECT_EQ(flow.ws_messages[1].opcode, "text");
  EXPECT_EQ(flow.ws_messages[1].payload, "hello");
  // The credential went upstream as it was, but is masked in the record.
  EXPECT_EQ(flow.request_headers.at("authorization"), "***");
  EXPECT_EQ(flow.request_headers.at("upgrade"), "websocket");
  EXPECT_NE(flow.raw_request.find("authorization: ***\r\n"), std::string::npos);
  EXPECT_EQ(flow.raw_request.find("secret-token"), std::string::npos);

  EXPECT_TRUE(Logged(1, "[c1] WebSocket upgrade: GET http://127.0.0.1:" + port + "/chat?x=1 (tls=false)"));
  EXPECT_TRUE(Logged(1, "[c1] WebSocket: upstream accepted upgrade (101), starting tunnel"));
  EXPECT_TRUE(Logged(0, "[c1] WebSocket tunnel direction (send) closed"));
  EXPECT_TRUE(Logged(0, "[c1] WebSocket tunnel direction (recv) closed"));
  EXPECT_TRUE(Logged(1, "[c1] WebSocket tunnel closed, 2 frame(s) captured"));
}

TEST_F(WebSocketUpgradeTest, RefusalsAndFailures) {
  struct Case {
    std::string what;
    ScriptedUpstream::Script script;  // none: nothing listens
    int status;
    std::string body;
    std::string error_line;  // empty: none
  };
  const Case cases[] = {
      {"403",
       [](Peer& peer) {
         peer.ReadUntil("\r\n\r\n");
         peer.Write("HTTP/1.1 403 Forbidden\r\nContent-Length: 12\r\nConnection: close\r\nX-Why: no\r\n\r\n"
                    "not allowed!trailing bytes");
       },
       403, "not allowed!", ""},
      {"no head end",
       [](Peer& peer) {
         peer.ReadUntil("\r\n\r\n");
         peer.Write(std::string(70000, 'x'));
         peer.ReadAll();
       },
       502, "Proxy Error: WebSocket upstream response read failed",
       "[c1] WebSocket: response head read failed: response head too large"},
      {"closed before head",
       [](Peer& peer) {
         peer.ReadUntil("\r\n\r\n");
         peer.Write("HTTP/1.1 101 Switching");
       },
       502, "Proxy Error: WebSocket upstream response read failed",
       "[c1] WebSocket: response head read failed: connection closed before response head"},
      {"no upstream", nullptr, 502, "Proxy Error: WebSocket upstream connect failed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ScriptedUpstream> upstream;
    uint16_t port = 1;
    if (c.script) port = upstream.emplace(c.script).port();
    const size_t flows_before = Flows().size();
    const UpgradeOutcome answer = Upgrade(Request(port));
    EXPECT_FALSE(answer.tunnel.has_value());
    EXPECT_EQ(answer.response.result_int(), c.status);
    EXPECT_EQ(answer.response.body(), c.body);
    if (!c.error_line.empty()) {
      EXPECT_TRUE(Logged(3, c.error_line));
    }
    if (c.status == 403) {
      EXPECT_EQ(answer.response["x-why"], "no");
      EXPECT_EQ(answer.response.count(http::field::connection), 0u);
      const std::vector<Flow> flows = Flows();
      ASSERT_EQ(flows.size(), flows_before + 1);
      EXPECT_EQ(flows.back().response_status, 403);
      EXPECT_EQ(flows.back().protocol, "WS");
      EXPECT_EQ(flows.back().raw_response, "not allowed!");
      EXPECT_EQ(flows.back().request_headers.at("authorization"), "***");
      EXPECT_TRUE(Logged(2, "[c1] WebSocket: upstream rejected upgrade with status 403"));
    } else {
      EXPECT_EQ(Flows().size(), flows_before);
    }
  }
  EXPECT_NE(host_.lines().back().text.find("[c1] WebSocket: upstream connect failed: tcp connect error"),
            std::string::npos);
}

TEST_F(WebSocketUpgradeTest, OverTlsTheUpstreamMustHoldATrustedCertificate) {
  TempDir dir;
  const TestServerCert trusted("localhost");
  const TestServerCert other_ca("localhost");
  std::ofstream(dir.Sub("ca.pem")) << trusted.pem;
  ScopedEnv trust("SSL_CERT_FILE", dir.Sub("ca.pem"));
  ScopedEnv no_dir("SSL_CERT_DIR", dir.path());

  {
    ScriptedUpstream upstream(
        [](Peer& peer) {
          peer.ReadUntil("\r\n\r\n");
          peer.Write("HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno");
        },
        trusted.config);
    const UpgradeOutcome answer = Upgrade(Request(upstream.port(), true, "/", "localhost"));
    EXPECT_EQ(answer.response.result_int(), 403);
    ASSERT_EQ(Flows().size(), 1u);
    EXPECT_EQ(Flows()[0].protocol, "WSS");
    EXPECT_EQ(Flows()[0].request_url, "https://localhost:" + std::to_string(upstream.port()) + "/");
  }
  ScriptedUpstream impostor([](Peer&) {}, other_ca.config);
  const UpgradeOutcome refused = Upgrade(Request(impostor.port(), true, "/", "localhost"));
  EXPECT_EQ(refused.response.result_int(), 502);
  EXPECT_EQ(refused.response.body(), "Proxy Error: WebSocket upstream connect failed");
}

TEST_F(WebSocketUpgradeTest, FramesOfEveryKindAndSize) {
  const std::string big_binary(100000, '\x01');
  const std::string largest(kMaxFrameSize, 'a');
  std::vector<std::string> frames = {
      Frame(0x9, "p", true),  Frame(0xA, "q", true),         Frame(0x0, "c", true),
      Frame(0x3, "u", true),  Frame(0x2, big_binary, true),  Frame(0x2, largest, true),
      Frame(0x8, "\x03\xe8", true),
  };
  for (int i = 0; i < 243; ++i) frames.push_back(Frame(0x1, "m" + std::to_string(i), true));
  std::string all;
  for (const std::string& frame : frames) all += frame;

  std::promise<std::string> received;
  ScriptedUpstream upstream([&](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.Write(kAccept);
    // Everything before the bad frame, then the end of the tunnel.
    received.set_value(peer.ReadAll());
  });
  Client client = RunTunnel(Upgrade(Request(upstream.port())));
  Peer peer(client.socket, nullptr);
  peer.ReadUntil("\r\n\r\n");
  // A 64-bit length one above the limit is not forwarded: the client gets
  // a close frame with 1002 (protocol error), and the tunnel ends both ways.
  std::thread writer([&] {
    peer.Write(all + Frame(0x2, "", true, kMaxFrameSize + 1));
  });
  EXPECT_TRUE(received.get_future().get() == all);
  writer.join();
  EXPECT_EQ(peer.ReadAll(), "\x88\x02\x03\xEA");
  client.tunnel.get();
  EXPECT_TRUE(Logged(3,
                     "[c1] WebSocket protocol error (send): websocket frame too large, closing "
                     "the tunnel with 1002"));

  const std::vector<Flow> flows = Flows();
  ASSERT_EQ(flows.size(), 1u);
  const std::vector<WsMessage>& messages = flows[0].ws_messages;
  ASSERT_EQ(messages.size(), 200u);
  const char* opcodes[] = {"ping", "pong", "continuation", "unknown", "binary", "binary", "close"};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(messages[i].opcode, opcodes[i]) << i;
  EXPECT_EQ(messages[4].payload, std::string(8192, '\x01'));
  EXPECT_EQ(messages[5].payload.size(), 8192u);
  EXPECT_EQ(messages[199].payload, "m192");
  EXPECT_EQ(flows[0].raw_response,
            "101 Switching Protocols (WebSocket tunnel closed, 200 frame(s) captured)");
}

// An upstream's bad frame: the upstream gets the close frame (masked, as a
// client's frames are), the client's connection ends.
TEST_F(WebSocketUpgradeTest, AProtocolErrorOfTheUpstreamClosesItWith1002) {
  std::promise<std::string> upstream_got;
  ScriptedUpstream upstream([&](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.Write(kAccept + Frame(0x1, "fine", false) +
               Frame(0x2, "", false, uint64_t{kMaxFrameSize} + 1));
    upstream_got.set_value(peer.ReadAll());
  });
  Client client = RunTunnel(Upgrade(Request(upstream.port())));
  Peer peer(client.socket, nullptr);
  peer.ReadUntil("\r\n\r\n");
  EXPECT_EQ(peer.ReadAll(), Frame(0x1, "fine", false));
  const std::string close = upstream_got.get_future().get();
  ASSERT_EQ(close.size(), 8u);
  EXPECT_EQ(close.substr(0, 2), "\x88\x82");
  EXPECT_EQ(static_cast<char>(close[6] ^ close[2]), '\x03');
  EXPECT_EQ(static_cast<char>(close[7] ^ close[3]), '\xEA');
  client.tunnel.get();
}

// Past the bound over all tunnels, an upgrade is refused before anything
// goes upstream.
TEST_F(WebSocketUpgradeTest, PastTheTunnelsMemoryBoundAnUpgradeIsRefused) {
  TunnelMemory& memory = TunnelMemory::process();
  std::optional<TunnelMemory::Share> taken = memory.reserve(64 * 1024 * 1024 - memory.held());
  ASSERT_TRUE(taken);
  ScriptedUpstream upstream([](Peer&) {});
  const UpgradeOutcome refused = Upgrade(Request(upstream.port()));
  EXPECT_EQ(refused.response.result_int(), 503);
  EXPECT_EQ(refused.response.body(), "Proxy Error: too many WebSocket tunnels");
  EXPECT_FALSE(refused.tunnel);
  taken.reset();
  const size_t before = memory.held();
  {
    ScriptedUpstream accepting([](Peer& peer) {
      peer.ReadUntil("\r\n\r\n");
      peer.Write(kAccept);
    });
    UpgradeOutcome accepted = Upgrade(Request(accepting.port()));
    ASSERT_TRUE(accepted.tunnel);
    EXPECT_EQ(memory.held(), before + 2 * kDirectionBytes);
  }
  EXPECT_EQ(memory.held(), before);
}

// A frame is kept when it begins, not when the other side has taken it
// all: the client's answer to a large frame it is still reading comes
// after that frame.
TEST_F(WebSocketUpgradeTest, FramesAreKeptInTheOrderTheyCame) {
  const std::string large = Frame(0x2, std::string(16 << 20, 'z'), false);
  const std::string answer = Frame(0x1, "answer", true);
  const size_t first_part = 1 << 16;
  std::promise<std::string> received;
  ScriptedUpstream upstream([&](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    // The rest of the frame follows once the client has answered: the
    // tunnel holds none of it back meanwhile.
    peer.Write(kAccept + large.substr(0, first_part));
    received.set_value(peer.ReadExactly(answer.size()));
    peer.Write(large.substr(first_part));
    peer.ReadAll();
    peer.ShutdownSend();
  });
  Client client = RunTunnel(Upgrade(Request(upstream.port())));
  Peer peer(client.socket, nullptr);
  peer.ReadUntil("\r\n\r\n");
  // The large frame has begun to reach the client, which answers before it
  // reads the rest (more than the sockets between them hold).
  EXPECT_EQ(peer.ReadExactly(2), large.substr(0, 2));
  peer.Write(answer);
  EXPECT_EQ(received.get_future().get(), answer);
  EXPECT_TRUE(peer.ReadExactly(large.size() - 2) == large.substr(2));
  peer.ShutdownSend();
  EXPECT_EQ(peer.ReadAll(), "");
  client.tunnel.get();

  const std::vector<Flow> flows = Flows();
  ASSERT_EQ(flows.size(), 1u);
  ASSERT_EQ(flows[0].ws_messages.size(), 2u);
  EXPECT_EQ(flows[0].ws_messages[0].direction, "recv");
  EXPECT_EQ(flows[0].ws_messages[0].opcode, "binary");
  EXPECT_EQ(flows[0].ws_messages[1].direction, "send");
  EXPECT_TRUE(flows[0].ws_messages[1].payload == "answer");
}

// Frames the client sent right behind its request head go first.
TEST_F(WebSocketUpgradeTest, WithoutAFlowStoreTheTunnelWorksAndRecordsNothing) {
  std::promise<std::string> received;
  ScriptedUpstream upstream([&](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.Write(kAccept);
    received.set_value(peer.ReadAll());
    peer.ShutdownSend();
  });
  UpgradeRequest request = Request(upstream.port());
  request.recorder = nullptr;
  const std::string early = Frame(0x1, "early", true);
  Client client = RunTunnel(Upgrade(std::move(request)), early);
  Peer peer(client.socket, nullptr);
  peer.ReadUntil("\r\n\r\n");
  peer.Write(Frame(0x1, "x", true));
  peer.ShutdownSend();
  EXPECT_EQ(received.get_future().get(), early + Frame(0x1, "x", true));
  client.tunnel.get();
  EXPECT_TRUE(Flows().empty());
  EXPECT_TRUE(Logged(1, "[c1] WebSocket tunnel closed, 2 frame(s) captured"));
}

}  // namespace
}  // namespace korva::websocket
