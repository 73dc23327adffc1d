// Bodies through the AI-traffic proxy stream: a streamed LLM answer reaches
// the client event by event and is still recorded whole, and large request
// and answer bodies go through while the proxy holds only their start. Each
// upstream waits for the other side to have seen the first part before it
// sends (or reads) the rest, so a proxy that held a body whole would never
// finish; the waits are bounded so such a proxy fails instead of hanging.
// HTTP/2 clients (curl) get the same: a streamed answer event by event,
// and a gigabyte up and down through HTTP/2 on both legs (nghttpd) leaves
// the proxy's memory where it was.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/thread_pool.hpp>

#include "proxy/flow_store.h"
#include "support/AsioRun.h"
#include "support/CertFixtures.h"
#include "support/Nghttpd.h"
#include "support/PipedChild.h"
#include "support/ProgramRun.h"
#include "support/ProxyHarness.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedUpstream.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"

namespace korva {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kGuard = std::chrono::seconds(30);
constexpr size_t kHoldLimit = 256 * 1024;

std::shared_ptr<FlowSink> flow_store_for_test() {
  static asio::thread_pool blocking(1);
  flow_store::init(50, 65536, blocking.get_executor());
  return flow_store::get();
}

std::vector<Flow> flows() {
  std::shared_ptr<FlowSink> store = flow_store::get();
  return RunAsio([&] { return store->get_flows(); });
}

ModulePolicy test_policy() {
  ModulePolicy policy;
  policy.proxy.vundo_loopback = false;
  policy.proxy.max_decoded_body = kHoldLimit;
  return WithTestClients(std::move(policy));
}

std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// Set once by one side, awaited (bounded) by the other.
class Latch {
 public:
  void Open() { promise_.set_value(); }
  bool Wait(std::chrono::seconds limit = kGuard) {
    return future_.wait_for(limit) == std::future_status::ready;
  }

 private:
  std::promise<void> promise_;
  std::future<void> future_ = promise_.get_future();
};

// A client connection to the proxy: plain, or TLS with the name
// "localhost" and the proxy's CA trusted.
class ProxyClient {
 public:
  ProxyClient(const ProxyHarness& proxy, bool tls) : socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), proxy.port()});
    if (tls) {
      config_.add_certificate_authority(asio::buffer(proxy.ca_pem()));
      config_.set_verify_mode(asio::ssl::verify_peer);
      tls_.emplace(socket_, config_);
      SSL_set_tlsext_host_name(tls_->native_handle(), "localhost");
      tls_->handshake(asio::ssl::stream_base::client);
    }
    peer_.emplace(socket_, tls_ ? &*tls_ : nullptr);
  }
  Peer& operator*() { return *peer_; }
  Peer* operator->() { return &*peer_; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  asio::ssl::context config_{asio::ssl::context::tls_client};
  std::optional<asio::ssl::stream<tcp::socket&>> tls_;
  std::optional<Peer> peer_;
};

// The process's resident set (or, with "VmHWM", its peak) in KiB.
size_t MemoryKib(const std::string& key = "VmRSS") {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1));
  }
  return 0;
}

// A streamed chat answer: its first event, then the rest and the end.
const std::string kFirstEvent =
    "data: {\"model\":\"gpt-x\",\"choices\":[{\"delta\":{\"content\":\"h\"}}]}\n\n";
const std::string kRestEvents =
    "data: {\"model\":\"gpt-x\",\"choices\":[],\"usage\":{\"prompt_tokens\":5,"
    "\"completion_tokens\":3}}\n\ndata: [DONE]\n\n";

// An upstream that answers with the first event and sends the rest only
// once the test has opened `client_saw_first`.
class SseUpstream {
 public:
  explicit SseUpstream(std::shared_ptr<asio::ssl::context> tls)
      : upstream_(
            [this](Peer& peer) {
              peer.ReadUntil("\r\n\r\n");
              peer.Write(
                  "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n" +
                  chunk(kFirstEvent));
              if (!client_saw_first.Wait()) return;
              went_on = true;
              peer.Write(chunk(kRestEvents) + "0\r\n\r\n");
            },
            std::move(tls)) {}

  uint16_t port() const { return upstream_.port(); }

  Latch client_saw_first;
  bool went_on = false;

 private:
  ScriptedUpstream upstream_;
};

// How long an upstream holds back what the test has not let go yet: far
// longer than anything takes through the proxy, so what the client has
// while the upstream still holds back came before it.
constexpr auto kHoldBack = std::chrono::seconds(10);

// An upstream that sends an answer's head at once and its body only when
// the test lets it go (or kHoldBack has passed).
class HeadFirstUpstream {
 public:
  HeadFirstUpstream(const std::string& head, const std::string& body,
                    std::shared_ptr<asio::ssl::context> tls)
      : upstream_(
            [this, head, body](Peer& peer) {
              peer.ReadUntil("\r\n\r\n");
              peer.Write(head);
              release.Wait(kHoldBack);
              body_sent = true;
              peer.Write(body);
            },
            std::move(tls)) {}

  uint16_t port() const { return upstream_.port(); }

  Latch release;
  std::atomic<bool> body_sent = false;

 private:
  ScriptedUpstream upstream_;
};

const std::string kSseHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kLateEvent = "event: message\ndata: {\"jsonrpc\":\"2.0\"}\n\n";

struct Path {
  std::string name;
  bool tls;
};

void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

class ProxyStreaming : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    std::shared_ptr<FlowSink> store = flow_store_for_test();
    RunAsio([&]() -> asio::awaitable<bool> {
      co_await store->clear();
      co_return true;
    });
  }

  std::shared_ptr<asio::ssl::context> upstream_tls() {
    return GetParam().tls ? upstream_cert_.config : nullptr;
  }
  // curl over HTTP/2 to the proxy for `path` of the upstream on `port`:
  // prior knowledge in plain text, ALPN over TLS with the proxy's CA
  // trusted; the answer's body on standard output as it comes.
  std::vector<std::string> h2_curl(uint16_t port, const std::string& path,
                                   const std::vector<std::string>& options) {
    std::vector<std::string> args = {"/usr/bin/curl", "-sS", "-N"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string proxy_port = std::to_string(proxy_.port());
    if (!GetParam().tls) {
      args.insert(args.end(), {"--http2-prior-knowledge", "-H", "Host: " + host(port),
                               "http://127.0.0.1:" + proxy_port + path});
      return args;
    }
    std::ofstream(dir_.Sub("proxy-ca.pem")) << proxy_.ca_pem();
    const std::string name = "localhost:" + std::to_string(port);
    args.insert(args.end(), {"--http2", "--cacert", dir_.Sub("proxy-ca.pem"), "--connect-to",
                             name + ":127.0.0.1:" + proxy_port, "https://" + name + path});
    return args;
  }
  // The Host the client names for an upstream on `port`.
  std::string host(uint16_t port) const {
    return (GetParam().tls ? "localhost:" : "127.0.0.1:") + std::to_string(port);
  }

  TempDir dir_;
  TestServerCert upstream_cert_{"localhost"};
  bool trusted_ = [this] {
    std::ofstream(dir_.Sub("cert.pem")) << upstream_cert_.pem;
    return true;
  }();
  ScopedEnv trust_{"SSL_CERT_FILE", dir_.Sub("cert.pem")};
  ScopedEnv no_dir_{"SSL_CERT_DIR", dir_.path()};
  ProxyHarness proxy_{test_policy()};
};

TEST_P(ProxyStreaming, AnSseAnswerReachesTheClientEventByEventAndIsRecordedWhenItEnds) {
  SseUpstream upstream(upstream_tls());

  const std::string chat =
      R"({"model":"gpt-x","stream":true,"messages":[{"role":"user","content":"hi"}]})";
  ProxyClient client(proxy_, GetParam().tls);
  client->Write("POST /v1/chat/completions HTTP/1.1\r\nHost: " + host(upstream.port()) +
                "\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(chat.size()) + "\r\n\r\n" + chat);
  const std::string head = client->ReadUntil("\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  const std::string seen = client->ReadUntil("\n\n");
  EXPECT_NE(seen.find(kFirstEvent), std::string::npos) << seen;
  upstream.client_saw_first.Open();
  const std::string tail = client->ReadUntil("0\r\n\r\n");
  EXPECT_NE(tail.find("data: [DONE]"), std::string::npos) << tail;
  EXPECT_TRUE(upstream.went_on);

  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].model, "gpt-x");
  EXPECT_EQ(recorded[0].input_tokens, 5u);
  EXPECT_EQ(recorded[0].output_tokens, 3u);
  EXPECT_EQ(recorded[0].raw_response, kFirstEvent + kRestEvents);
}

TEST_P(ProxyStreaming, ALargeUploadReachesTheUpstreamBeforeTheClientHasSentItAll) {
  const size_t total = 16 * kHoldLimit;
  const size_t early = 8 * kHoldLimit;
  Latch upstream_saw_early;
  size_t received = 0;
  ScriptedUpstream upstream(
      [&](Peer& peer) {
        peer.ReadUntil("\r\n\r\n");
        received = peer.ReadExactly(early).size();
        upstream_saw_early.Open();
        received += peer.ReadExactly(total - early).size();
        peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      },
      upstream_tls());

  ProxyClient client(proxy_, GetParam().tls);
  client->Write("POST /upload HTTP/1.1\r\nHost: " + host(upstream.port()) +
                "\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n" +
                std::string(early + kHoldLimit, 'u'));
  ASSERT_TRUE(upstream_saw_early.Wait());
  client->Write(std::string(total - early - kHoldLimit, 'u'));
  const std::string answer = client->ReadUntil("\r\n\r\nok");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_EQ(received, total);

  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_NE(recorded[0].raw_request.find("... [truncated "), std::string::npos);
}

TEST_P(ProxyStreaming, ALargeAnswerReachesTheClientBeforeTheUpstreamHasSentItAll) {
  const size_t total = 16 * kHoldLimit;
  const size_t early = 8 * kHoldLimit;
  Latch client_saw_early;
  ScriptedUpstream upstream(
      [&](Peer& peer) {
        peer.ReadUntil("\r\n\r\n");
        peer.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n" +
                   std::string(early + kHoldLimit, 'd'));
        if (!client_saw_early.Wait()) return;
        peer.Write(std::string(total - early - kHoldLimit, 'd'));
      },
      upstream_tls());

  ProxyClient client(proxy_, GetParam().tls);
  client->Write("GET /download HTTP/1.1\r\nHost: " + host(upstream.port()) + "\r\n\r\n");
  const std::string head = client->ReadUntil("\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(total)), std::string::npos) << head;
  EXPECT_EQ(client->ReadExactly(early), std::string(early, 'd'));
  client_saw_early.Open();
  EXPECT_EQ(client->ReadExactly(total - early).size(), total - early);

  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), 1u);
  const std::string marker =
      "... [truncated " + std::to_string(total - 65536) + " bytes]";
  ASSERT_GE(recorded[0].raw_response.size(), marker.size());
  EXPECT_EQ(recorded[0].raw_response.substr(recorded[0].raw_response.size() - marker.size()),
            marker);
}

TEST_P(ProxyStreaming, AnSseAnswerReachesAnHttp2ClientEventByEvent) {
  SseUpstream upstream(upstream_tls());

  PipedChild client(h2_curl(
      upstream.port(), "/v1/chat/completions",
      {"-H", "Content-Type: application/json", "--data",
       R"({"model":"gpt-x","stream":true,"messages":[{"role":"user","content":"hi"}]})"}));
  ASSERT_TRUE(client.started());
  EXPECT_FALSE(client.WaitForText(R"("content":"h")").empty()) << client.Output();
  upstream.client_saw_first.Open();
  EXPECT_FALSE(client.WaitForText("data: [DONE]").empty()) << client.Output();
  EXPECT_EQ(client.WaitForExit(), 0);
  EXPECT_TRUE(upstream.went_on);

  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].http_version, "HTTP/2");
  EXPECT_EQ(recorded[0].model, "gpt-x");
  EXPECT_EQ(recorded[0].input_tokens, 5u);
  EXPECT_EQ(recorded[0].output_tokens, 3u);
  EXPECT_EQ(recorded[0].raw_response, kFirstEvent + kRestEvents);
}

// An answer's head goes to the client as soon as the upstream has sent it,
// not with the body's first byte: an SDK that times the head out, or an
// MCP client waiting for its server-to-client stream, must not wait for
// the first token or event.
TEST_P(ProxyStreaming, AnAnswersHeadReachesTheClientBeforeItsBodyHasCome) {
  const std::string json = R"({"id":"c1","model":"gpt-x","choices":[]})";
  struct Case {
    std::string name;
    std::string request;
    std::string head;
    std::string body;
    std::string client_end;
  };
  const std::vector<Case> cases = {
      {"SSE GET", "GET /mcp HTTP/1.1\r\nAccept: text/event-stream\r\n", kSseHead,
       chunk(kLateEvent) + "0\r\n\r\n", "0\r\n\r\n"},
      {"JSON POST",
       "POST /v1/chat/completions HTTP/1.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 2\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(json.size()) + "\r\n\r\n",
       json, json},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    HeadFirstUpstream upstream(test.head, test.body, upstream_tls());
    ProxyClient client(proxy_, GetParam().tls);
    const bool post = test.request.starts_with("POST");
    client->Write(test.request + "Host: " + host(upstream.port()) + "\r\n\r\n" +
                  (post ? "{}" : ""));
    const std::string head = client->ReadUntil("\r\n\r\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_FALSE(upstream.body_sent);
    upstream.release.Open();
    const std::string body = client->ReadUntil(test.client_end);
    EXPECT_NE(body.find(test.body.substr(0, 20)), std::string::npos) << body;
  }
  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), cases.size());
  EXPECT_EQ(recorded[0].raw_response, kLateEvent);
  EXPECT_EQ(recorded[0].status, "passed");
  EXPECT_EQ(recorded[1].raw_response, json);
}

TEST_P(ProxyStreaming, AnAnswersHeadReachesAnHttp2ClientBeforeItsBodyHasCome) {
  HeadFirstUpstream upstream(kSseHead, chunk(kLateEvent) + "0\r\n\r\n", upstream_tls());
  PipedChild client(h2_curl(upstream.port(), "/mcp", {"-D", "/dev/stdout", "-H", "Accept: text/event-stream"}));
  ASSERT_TRUE(client.started());
  EXPECT_FALSE(client.WaitForText("HTTP/2 200").empty()) << client.Output();
  EXPECT_FALSE(upstream.body_sent);
  upstream.release.Open();
  EXPECT_FALSE(client.WaitForText("data: {").empty()) << client.Output();
  EXPECT_EQ(client.WaitForExit(), 0);
  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].raw_response, kLateEvent);
}

// An upstream that sends the head and the first event, then (once the
// client has that) drops the connection: the client sees the answer cut
// off (no last chunk; a reset HTTP/2 stream), and the flow is recorded as
// failed with what came.
TEST_P(ProxyStreaming, AnAnswerWhoseBodyFailsAfterItsHeadIsCutOffAndRecordedAsFailed) {
  for (const bool h2 : {false, true}) {
    SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
    Latch client_saw_first;
    ScriptedUpstream upstream(
        [&](Peer& peer) {
          peer.ReadUntil("\r\n\r\n");
          peer.Write(kSseHead + chunk(kFirstEvent));
          client_saw_first.Wait();
        },
        upstream_tls());
    if (h2) {
      PipedChild client(h2_curl(upstream.port(), "/v1/chat/completions", {}));
      ASSERT_TRUE(client.started());
      EXPECT_FALSE(client.WaitForText(R"("content":"h")").empty()) << client.Output();
      client_saw_first.Open();
      EXPECT_NE(client.WaitForExit(), 0) << client.Output();
    } else {
      ProxyClient client(proxy_, GetParam().tls);
      client->Write("GET /v1/chat/completions HTTP/1.1\r\nHost: " + host(upstream.port()) +
                    "\r\n\r\n");
      EXPECT_NE(client->ReadUntil(kFirstEvent).find(kFirstEvent), std::string::npos);
      client_saw_first.Open();
      const std::string rest = client->ReadAll();
      EXPECT_EQ(rest, "\r\n") << rest;
    }
  }
  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), 2u);
  for (const Flow& flow : recorded) {
    EXPECT_EQ(flow.status, "failed");
    EXPECT_EQ(flow.response_status, 200);
    EXPECT_EQ(flow.raw_response, kFirstEvent);
  }
}

// A client that goes away, before the answer's head or while its body is
// awaited, ends the upstream exchange: the upstream sees its connection
// closed instead of being read on for no one. So does one that has sent
// its next request before it goes (bytes the proxy does not read yet).
TEST_P(ProxyStreaming, AClientThatGoesAwayEndsItsUpstreamExchange) {
  struct Case {
    std::string name;
    bool h2;
    bool after_head;
    bool pipelined = false;
  };
  for (const Case& test : {Case{"HTTP/1.1 before the head", false, false},
                           Case{"HTTP/1.1 after the head", false, true},
                           Case{"HTTP/1.1 with its next request sent", false, false, true},
                           Case{"HTTP/2 after the head", true, true}}) {
    SCOPED_TRACE(test.name);
    Latch has_request;
    std::atomic<bool> saw_close = false;
    Latch done;
    ScriptedUpstream upstream(
        [&](Peer& peer) {
          peer.ReadUntil("\r\n\r\n");
          if (test.after_head) peer.Write(kSseHead);
          has_request.Open();
          saw_close = peer.WaitForClose(kHoldBack);
          done.Open();
        },
        upstream_tls());
    if (test.h2) {
      auto client = std::make_unique<PipedChild>(h2_curl(upstream.port(), "/mcp", {"-D", "/dev/stdout"}));
      ASSERT_TRUE(client->started());
      EXPECT_FALSE(client->WaitForText("HTTP/2 200").empty()) << client->Output();
      client.reset();
    } else {
      auto client = std::make_unique<ProxyClient>(proxy_, GetParam().tls);
      const std::string request =
          "GET /mcp HTTP/1.1\r\nHost: " + host(upstream.port()) + "\r\n\r\n";
      (*client)->Write(request);
      ASSERT_TRUE(has_request.Wait());
      if (test.pipelined) (*client)->Write(request);
      if (test.after_head) {
        const std::string head = (*client)->ReadUntil("\r\n\r\n");
        EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
      }
      client.reset();
    }
    ASSERT_TRUE(done.Wait());
    EXPECT_TRUE(saw_close);
  }
}

// Both legs over HTTP/2: the client's to the proxy and the proxy's to
// nghttpd.
class ProxyH2Streaming : public ProxyStreaming {};

TEST_P(ProxyH2Streaming, AGigabyteUpAndDownLeavesTheProxysMemoryBounded) {
  constexpr size_t kSize = size_t{1} << 30;
  std::ofstream(dir_.Sub("key.pem")) << PrivateKeyPemOf(upstream_cert_.key.get());
  std::ofstream(dir_.Sub("small")) << "small";
  {
    // Sparse: it takes no disk.
    std::ofstream big(dir_.Sub("big"));
  }
  std::filesystem::resize_file(dir_.Sub("big"), kSize);
  Nghttpd nghttpd(dir_.path());
  ASSERT_TRUE(nghttpd.ready());
  const size_t before = MemoryKib();

  const ProgramRun download = RunProgram(
      h2_curl(nghttpd.port(), "/big", {"-o", "/dev/null", "-w", "%{http_version} %{size_download}"}));
  EXPECT_EQ(download.output, "2 " + std::to_string(kSize)) << download.output;
  const ProgramRun upload = RunProgram(h2_curl(
      nghttpd.port(), "/small",
      {"-T", dir_.Sub("big"), "-o", "/dev/null", "-w", "%{http_version} %{size_upload}"}));
  EXPECT_EQ(upload.output, "2 " + std::to_string(kSize)) << upload.output;

  const size_t peak = MemoryKib("VmHWM");
  std::printf("proxy memory: %zu KiB before, peak %zu KiB over 1 GiB down and up\n", before, peak);
  EXPECT_LT(peak, before + 128 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Paths, ProxyH2Streaming, ::testing::Values(Path{"tls", true}),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Paths, ProxyStreaming,
                         ::testing::Values(Path{"plain", false}, Path{"tls", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace korva
