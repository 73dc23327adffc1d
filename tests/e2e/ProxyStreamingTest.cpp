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
  bool Wait() { return future_.wait_for(kGuard) == std::future_status::ready; }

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

struct Path {
  std::string name;
  bool tls;
};

void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

class ProxyStreaming : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override { flow_store_for_test(); }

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
