// The AI-traffic proxy end to end inside one process: real clients (curl,
// h2load, raw sockets, an OpenSSL client) talk to the proxy's connection
// serving on 127.0.0.1, which forwards to local fake upstreams and nghttpd.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/string_body.hpp>

#include "proxy/flow_store.h"
#include "proxy/log_utils.h"
#include "proxy/upgrade_handover.h"
#include "support/AsioRun.h"
#include "support/CertFixtures.h"
#include "support/Deflated.h"
#include "support/Eventually.h"
#include "support/FakeDriverPort.h"
#include "support/FakeHttpUpstream.h"
#include "support/FileFixtures.h"
#include "support/GoawayH2Upstream.h"
#include "support/Nghttpd.h"
#include "support/ProgramRun.h"
#include "support/ProxyHarness.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedUpstream.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"

namespace korva {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Request = FakeHttpUpstream::Request;
using Response = FakeHttpUpstream::Response;

constexpr size_t kMaxFlows = 50;

// The process-wide flow store every test of this binary records into (one
// process a test).
std::shared_ptr<FlowSink> flow_store_for_test() {
  static asio::thread_pool blocking(1);
  flow_store::init(kMaxFlows, 65536, blocking.get_executor());
  return flow_store::get();
}

std::vector<Flow> flows() {
  std::shared_ptr<FlowSink> store = flow_store::get();
  return RunAsio([&] { return store->get_flows(); });
}

ModulePolicy test_policy() {
  ModulePolicy policy;
  policy.proxy.vundo_loopback = false;
  return WithTestClients(std::move(policy));
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers with the request's target and body size, in lower-case names.
Response echo(const Request& request) {
  Response response(http::status::ok, 11);
  response.set("x-echo-target", request.target());
  response.set("content-type", "text/plain");
  response.body() = "received " + std::to_string(request.body().size()) + " bytes";
  response.prepare_payload();
  return response;
}

// Sends `bytes` on a raw connection and reads the answer until the proxy
// closes the connection.
std::string raw_exchange(uint16_t port, const std::string& bytes) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(bytes));
  std::string answer;
  boost::system::error_code error;
  asio::read(socket, asio::dynamic_buffer(answer), error);
  return answer;
}

std::string url(uint16_t port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

bool has_line(const RecordingHostCallback& host, const std::string& part) {
  for (const auto& line : host.Logs()) {
    if (line.text.find(part) != std::string::npos) return true;
  }
  return false;
}

size_t count_lines(const RecordingHostCallback& host, const std::string& start) {
  size_t count = 0;
  for (const auto& line : host.Logs()) count += line.text.rfind(start, 0) == 0;
  return count;
}

struct PlainCase {
  std::string name;
  std::string version_flag;
  std::string http_version;
};

void PrintTo(const PlainCase& param, std::ostream* out) { *out << param.name; }

class PlainForwarding : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainForwarding, ReachesTheUpstreamWithTheHostRebuiltAndRecordsTheFlow) {
  flow_store_for_test();
  log_utils::set_log_flags(true, true, false);
  ModulePolicy policy = test_policy();
  policy.logging.log_requests = true;
  ProxyHarness proxy(policy);
  FakeHttpUpstream upstream(echo);
  const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());

  const ProgramRun run = RunProgram({"curl",
                                     "-sS",
                                     "-i",
                                     GetParam().version_flag,
                                     "-H",
                                     "Host: " + authority,
                                     "-H",
                                     "Keep-Alive: timeout=5",
                                     "-H",
                                     "Proxy-Connection: keep-alive",
                                     "-H",
                                     "TE: trailers",
                                     "-H",
                                     "User-Agent: test-agent/1",
                                     "-H",
                                     "Authorization: Bearer sk-proj-secretOpenAi",
                                     "-H",
                                     "Cookie: session=secret-cookie",
                                     "-H",
                                     "x-api-key: secret-key",
                                     "-H",
                                     "x-goog-api-key: AIzaSecretGoogHeader",
                                     url(proxy.port(), "/models?limit=5&key=AIzaSecretGoogQuery")});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("received 0 bytes"), std::string::npos) << run.output;
  if (GetParam().http_version == "HTTP/1.1") {
    EXPECT_NE(run.output.find("X-Echo-Target: /models?limit=5&key=AIzaSecretGoogQuery"),
              std::string::npos)
        << run.output;
  }

  // The upstream gets the credentials as sent; only records and logs mask them.
  const std::vector<std::string> heads = upstream.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].rfind("GET /models?limit=5&key=AIzaSecretGoogQuery HTTP/1.1\r\n", 0), 0u)
      << heads[0];
  EXPECT_NE(heads[0].find("x-goog-api-key: AIzaSecretGoogHeader\r\n"), std::string::npos)
      << heads[0];
  EXPECT_NE(heads[0].find("Host: " + authority + "\r\n"), std::string::npos) << heads[0];
  for (const char* dropped : {"Keep-Alive", "Proxy-Connection", "TE:", "te:", "Connection"}) {
    EXPECT_EQ(heads[0].find(dropped), std::string::npos) << dropped << "\n" << heads[0];
  }

  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), 1u);
  const Flow& flow = recorded[0];
  EXPECT_EQ(flow.protocol, "HTTP");
  EXPECT_EQ(flow.http_version, GetParam().http_version);
  EXPECT_EQ(flow.user_agent, "test-agent/1");
  EXPECT_EQ(flow.request_url, url(upstream.port(), "/models?limit=5&key=***"));
  EXPECT_EQ(flow.response_status, 200);
  EXPECT_EQ(flow.raw_response, "received 0 bytes");
  for (const char* masked : {"authorization", "cookie", "x-api-key", "x-goog-api-key"}) {
    ASSERT_EQ(flow.request_headers.count(masked), 1u) << masked;
    EXPECT_EQ(flow.request_headers.at(masked), "***") << masked;
  }
  EXPECT_TRUE(has_line(proxy.host(),
                       "[m] Target URL: " + url(upstream.port(), "/models?limit=5&key=***")));
  // No secret in any log line, in the dashboard's answer or in a saved file.
  const auto secret_free = [](const std::string& text) {
    return text.find("secret") == std::string::npos && text.find("AIza") == std::string::npos &&
           text.find("sk-") == std::string::npos;
  };
  for (const auto& line : proxy.host().Logs()) EXPECT_TRUE(secret_free(line.text)) << line.text;
  // (The echo upstream's own answer header repeats the target as it came.)
  Flow without_echo = flow;
  without_echo.response_headers.erase("x-echo-target");
  std::string shown;
  flow_data::append_dashboard_json(shown, without_echo);
  EXPECT_TRUE(secret_free(shown)) << shown;
  TempDir saved;
  const auto written = RunAsio([&] { return flow_store::get()->save_to_file(saved.Sub("f.json")); });
  ASSERT_TRUE(std::holds_alternative<size_t>(written));
  std::string file = ReadFileBytes(saved.Sub("f.json"));
  const std::string echo = "\"x-echo-target\": \"/models?limit=5&key=AIzaSecretGoogQuery\"";
  ASSERT_NE(file.find(echo), std::string::npos) << file;
  file.erase(file.find(echo), echo.size());
  EXPECT_TRUE(secret_free(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(Versions, PlainForwarding,
                         ::testing::Values(PlainCase{"http1", "--http1.1", "HTTP/1.1"},
                                           PlainCase{"h2c", "--http2-prior-knowledge", "HTTP/2"}),
                         [](const auto& info) { return info.param.name; });

// A server certificate for localhost and 127.0.0.1, trusted by the proxy's
// upstream clients through SSL_CERT_FILE; written to `dir` as cert.pem and
// key.pem.
TestServerCert TrustedUpstreamCert(const TempDir& dir) {
  TestServerCert cert("localhost");
  std::ofstream(dir.Sub("cert.pem")) << cert.pem;
  std::ofstream(dir.Sub("key.pem")) << PrivateKeyPemOf(cert.key.get());
  return cert;
}

class TlsForwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    flow_store_for_test();
    log_utils::set_log_flags(true, false, false);
    std::ofstream(dir_.Sub("ca.pem")) << proxy_.ca_pem();
    std::ofstream(dir_.Sub("hello.txt")) << "hello over h2";
  }
  std::vector<std::string> curl(const std::vector<std::string>& extra, const std::string& target) {
    std::vector<std::string> args = {"curl", "-sS", "-i", "--cacert", dir_.Sub("ca.pem")};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(target);
    return args;
  }

  TempDir dir_;
  TestServerCert upstream_cert_ = TrustedUpstreamCert(dir_);
  ScopedEnv trust_{"SSL_CERT_FILE", dir_.Sub("cert.pem")};
  ScopedEnv no_dir_{"SSL_CERT_DIR", dir_.path()};
  ProxyHarness proxy_{test_policy()};
};

TEST_F(TlsForwarding, SniNameGetsALeafFromTheCaAndBothLegsSpeakH2) {
  Nghttpd nghttpd(dir_.path());
  ASSERT_TRUE(nghttpd.ready());
  const std::string port = std::to_string(nghttpd.port());
  const std::string connect_to =
      "localhost:" + port + ":127.0.0.1:" + std::to_string(proxy_.port());
  const ProgramRun run = RunProgram(
      curl({"--http2", "--connect-to", connect_to}, "https://localhost:" + port + "/hello.txt"));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.rfind("HTTP/2 200", 0), 0u) << run.output;
  EXPECT_NE(run.output.find("hello over h2"), std::string::npos) << run.output;

  const auto requests = proxy_.cert_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].host, "localhost");
  EXPECT_FALSE(requests[0].ip);
  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].protocol, "HTTPS");
  EXPECT_EQ(recorded[0].http_version, "HTTP/2");
  EXPECT_EQ(recorded[0].request_url, "https://localhost:" + port + "/hello.txt");
}

// An HTTP/2 upstream that answers the request with GOAWAY below its stream
// never acted on it: the proxy sends it once more on a new connection and
// the client gets that answer. One that does so on every connection is
// asked twice, no more, and the client gets a 502 naming the GOAWAY, the
// flow store a failed flow of kind "goaway".
TEST_F(TlsForwarding, AGoawayBelowTheRequestsStreamIsRetriedOnceOnANewConnection) {
  const std::string proxy_port = std::to_string(proxy_.port());
  const auto through_proxy = [&](const GoawayH2Upstream& upstream) {
    const std::string port = std::to_string(upstream.port());
    return RunProgram(curl({"--http2", "--connect-to", "localhost:" + port + ":127.0.0.1:" +
                            proxy_port},
                           "https://localhost:" + port + "/v1/models"));
  };
  GoawayH2Upstream once(upstream_cert_, 1);
  const ProgramRun retried = through_proxy(once);
  ASSERT_EQ(retried.exit_code, 0) << retried.output;
  EXPECT_EQ(retried.output.rfind("HTTP/2 200", 0), 0u) << retried.output;
  EXPECT_NE(retried.output.find("answered on connection 2"), std::string::npos) << retried.output;
  EXPECT_EQ(once.connections(), 2);
  EXPECT_EQ(once.goaways(), 1);

  GoawayH2Upstream always(upstream_cert_, 9);
  const ProgramRun refused = through_proxy(always);
  ASSERT_EQ(refused.exit_code, 0) << refused.output;
  EXPECT_EQ(refused.output.rfind("HTTP/2 502", 0), 0u) << refused.output;
  EXPECT_NE(refused.output.find("Proxy Error: upstream closed the connection (GOAWAY): localhost: "
                                "upstream sent GOAWAY (last_stream_id 0) before processing "
                                "stream 1 (also after one retry on a new connection)\n"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(always.connections(), 2);
  EXPECT_EQ(always.goaways(), 2);
  EXPECT_TRUE(Eventually([&] { return count_lines(proxy_.host(), "[m] Failed to forward: ") == 1; }));

  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), 2u);
  size_t failed = 0;
  for (const Flow& flow : recorded) {
    if (flow.status != "failed") continue;
    ++failed;
    EXPECT_EQ(flow.response_status, 502);
    ASSERT_TRUE(flow.error);
    EXPECT_EQ(flow.error->kind, "goaway");
    EXPECT_NE(flow.error->text.find("GOAWAY (last_stream_id 0)"), std::string::npos);
  }
  EXPECT_EQ(failed, 1u);
}

TEST_F(TlsForwarding, Http11OnlyClientsAndClientsWithoutSniOrAlpnAreServedOverHttp11) {
  FakeHttpUpstream upstream(echo, upstream_cert_.config);
  const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
  const std::string proxy_port = std::to_string(proxy_.port());
  // An IP literal carries no SNI: the leaf is made for the peer's address.
  const ProgramRun no_sni = RunProgram(
      curl({"--http1.1", "-H", "Host: " + authority}, "https://127.0.0.1:" + proxy_port + "/a"));
  ASSERT_EQ(no_sni.exit_code, 0) << no_sni.output;
  EXPECT_EQ(no_sni.output.rfind("HTTP/1.1 200", 0), 0u) << no_sni.output;
  const std::string connect_to =
      "localhost:" + std::to_string(upstream.port()) + ":127.0.0.1:" + proxy_port;
  const ProgramRun by_name =
      RunProgram(curl({"--http1.1", "--connect-to", connect_to},
                      "https://localhost:" + std::to_string(upstream.port()) + "/b"));
  ASSERT_EQ(by_name.exit_code, 0) << by_name.output;
  EXPECT_NE(by_name.output.find("X-Echo-Target: /b"), std::string::npos) << by_name.output;
  // Without --http1.1 curl would take h2, had it a way to ask for it.
  const ProgramRun no_alpn =
      RunProgram(curl({"--no-alpn", "--connect-to", connect_to},
                      "https://localhost:" + std::to_string(upstream.port()) + "/c"));
  ASSERT_EQ(no_alpn.exit_code, 0) << no_alpn.output;
  EXPECT_EQ(no_alpn.output.rfind("HTTP/1.1 200", 0), 0u) << no_alpn.output;
  EXPECT_NE(no_alpn.output.find("X-Echo-Target: /c"), std::string::npos) << no_alpn.output;

  // The two connections to localhost share one leaf.
  const auto requests = proxy_.cert_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].host, "127.0.0.1");
  EXPECT_EQ(requests[0].ip, "127.0.0.1");
  EXPECT_EQ(requests[1].host, "localhost");
  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), 3u);
  for (const Flow& flow : recorded) {
    EXPECT_EQ(flow.protocol, "HTTPS");
    EXPECT_EQ(flow.http_version, "HTTP/1.1");
  }
}

// HTTPS to an IP literal that the driver redirected here: no SNI, so the
// leaf is made for the original destination the driver recorded, the
// address the client dialled and checks.
TEST_F(TlsForwarding, ARedirectedClientWithoutSniGetsALeafForTheAddressItDialled) {
  KORVA_REQUIRE_ROOT("the driver's system port");
  ScopedRuntimeFolders folders(dir_.path());
  FakeDriverPort driver(u"\\{62d97d19-86df-4b32-b235-29c17df4545c}");
  ASSERT_TRUE(driver.serving());
  // Every client endpoint: redirected by pid 7 from 203.0.113.10:443.
  driver.AnswerWith([](const std::vector<uint8_t>&) {
    return FakeDriverPort::RedirectRecord();
  });
  FakeHttpUpstream upstream(echo, upstream_cert_.config);
  const ProgramRun run = RunProgram(curl(
      {"--http1.1", "--connect-to", "203.0.113.10:443:127.0.0.1:" + std::to_string(proxy_.port()),
       "-H", "Host: 127.0.0.1:" + std::to_string(upstream.port())},
      "https://203.0.113.10/a"));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.rfind("HTTP/1.1 200", 0), 0u) << run.output;
  const auto requests = proxy_.cert_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].host, "203.0.113.10");
  EXPECT_EQ(requests[0].ip, "203.0.113.10");
  EXPECT_TRUE(has_line(proxy_.host(),
                       "[m] TLS: No SNI, using original destination as identity: 203.0.113.10"));
}

TEST_F(TlsForwarding, AClientRejectingTheLeafGivesExactlyTheTwoHandshakeLines) {
  // Without --cacert the test CA is unknown to curl.
  const ProgramRun run = RunProgram({"curl", "-sS", "--http1.1", "--connect-to",
                                     "localhost:443:127.0.0.1:" + std::to_string(proxy_.port()),
                                     "https://localhost/"});
  EXPECT_NE(run.exit_code, 0);
  ASSERT_TRUE(Eventually([&] { return has_line(proxy_.host(), "[m] TLS: handshake failed: "); }));
  EXPECT_EQ(count_lines(proxy_.host(), "[m] TLS: Client handshake failed: "), 1u);
  EXPECT_EQ(count_lines(proxy_.host(), "[m] TLS: handshake failed: "), 1u);
  EXPECT_FALSE(has_line(proxy_.host(), "TLS proxy error"));
}

TEST_F(TlsForwarding, AnUpstreamCertificateFailingVerificationGives502AndTheErrorLine) {
  log_utils::set_log_flags(false, false, false);
  // Trusted, but for another name (and 127.0.0.1).
  const TestServerCert wrong_name("other.example");
  std::ofstream(dir_.Sub("cert.pem"), std::ios::app) << wrong_name.pem;
  // For the right name, but trusted by no one.
  const TestServerCert untrusted("localhost");
  size_t runs = 0;
  for (const auto& config : {wrong_name.config, untrusted.config}) {
    for (const std::string version : {"--http1.1", "--http2"}) {
      SCOPED_TRACE(std::string(config == untrusted.config ? "untrusted " : "wrong name ") + version);
      FakeHttpUpstream upstream(echo, config);
      const std::string up = std::to_string(upstream.port());
      const ProgramRun run = RunProgram(
          curl({version, "--connect-to",
                "localhost:" + up + ":127.0.0.1:" + std::to_string(proxy_.port())},
               "https://localhost:" + up + "/"));
      ASSERT_EQ(run.exit_code, 0) << run.output;
      EXPECT_NE(run.output.find(" 502"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("\r\n\r\nProxy Error: upstream certificate not accepted: "),
                std::string::npos)
          << run.output;
      ++runs;
      EXPECT_TRUE(Eventually(
          [&] { return count_lines(proxy_.host(), "[m] Failed to forward: ") == runs; }));
    }
  }
  for (const auto& line : proxy_.host().Logs()) {
    if (line.text.rfind("[m] Failed to forward: ", 0) == 0) {
      EXPECT_NE(line.text.find("certificate verify failed"), std::string::npos) << line.text;
    }
  }
  // Connection logging is off: the error line is the only one.
  EXPECT_EQ(count_lines(proxy_.host(), "[m] Upstream request failed"), 0u);
  // Each failed exchange is a flow with its cause.
  const auto failed = flows();
  EXPECT_EQ(failed.size(), runs);
  for (const auto& flow : failed) {
    EXPECT_EQ(flow.status, "failed");
    EXPECT_EQ(flow.response_status, 502);
    ASSERT_TRUE(flow.error);
    EXPECT_EQ(flow.error->kind, "tls_verification");
    EXPECT_NE(flow.error->text.find("certificate verify failed"), std::string::npos);
  }
}

TEST_F(TlsForwarding, AnInvalidServerNameIsRefusedBeforeACertificateIsAsked) {
  asio::io_context io;
  asio::ssl::context config(asio::ssl::context::tls_client);
  asio::ssl::stream<tcp::socket> client(io, config);
  client.next_layer().connect({asio::ip::address_v4::loopback(), proxy_.port()});
  SSL_set_tlsext_host_name(client.native_handle(), "bad/name");
  boost::system::error_code error;
  client.handshake(asio::ssl::stream_base::client, error);
  EXPECT_TRUE(error);
  ASSERT_TRUE(Eventually(
      [&] { return has_line(proxy_.host(), "[m] TLS: handshake failed: invalid server name"); }));
  EXPECT_TRUE(proxy_.cert_requests().empty());
}

// A TLS client that ends its connection without close_notify, as HTTP/2
// clients and many HTTP/1.1 clients between requests do, has closed it
// normally: never "TLS: serve error"; over HTTP/2, a debug line says so.
TEST_F(TlsForwarding, AClientClosingWithoutCloseNotifyIsNoError) {
  for (const std::string alpn : {"h2", "http/1.1"}) {
    {
      asio::io_context io;
      asio::ssl::context config(asio::ssl::context::tls_client);
      asio::ssl::stream<tcp::socket> client(io, config);
      client.next_layer().connect({asio::ip::address_v4::loopback(), proxy_.port()});
      SSL_set_tlsext_host_name(client.native_handle(), "localhost");
      const std::string protos = static_cast<char>(alpn.size()) + alpn;
      SSL_set_alpn_protos(client.native_handle(),
                          reinterpret_cast<const unsigned char*>(protos.data()), protos.size());
      boost::system::error_code error;
      client.handshake(asio::ssl::stream_base::client, error);
      ASSERT_FALSE(error) << alpn << ": " << error.message();
      // End the stream without close_notify, and take what the proxy sent
      // until it closes, so the close is not a reset.
      client.next_layer().shutdown(tcp::socket::shutdown_send, error);
      std::array<char, 4096> drained;
      while (!error) client.next_layer().read_some(asio::buffer(drained), error);
    }
    if (alpn == "h2") {
      ASSERT_TRUE(Eventually([&] {
        return has_line(proxy_.host(), "[m] TLS: client closed the connection: stream truncated");
      }));
    }
    EXPECT_FALSE(has_line(proxy_.host(), "TLS: serve error")) << alpn;
  }
  for (const auto& line : proxy_.host().Logs()) {
    if (line.text.find("client closed the connection") != std::string::npos) {
      EXPECT_EQ(line.level, log_utils::kDebug);
    }
  }
}

TEST(ProxyServingTest, EncodedAndLargeAnswersReachTheClientAsSentAndAreRecordedDecoded) {
  flow_store_for_test();
  ProxyHarness proxy(test_policy());
  const std::string text = "{\"model\":\"m\",\"choices\":[]}";
  const std::string compressed = Deflated(text);
  const std::string large(70000, 'x');
  FakeHttpUpstream upstream([&](const Request& request) {
    Response response(http::status::ok, 11);
    if (request.target() == "/gzip") {
      response.set("content-encoding", "gzip");
      response.body() = compressed;
    } else {
      response.body() = large;
    }
    response.prepare_payload();
    return response;
  });
  TempDir dir;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(upstream.port());
  const ProgramRun gz = RunProgram({"curl", "-sS", "-D", dir.Sub("head"), "-o", dir.Sub("body"),
                                    "-H", host, url(proxy.port(), "/gzip")});
  ASSERT_EQ(gz.exit_code, 0) << gz.output;
  EXPECT_EQ(sha256(slurp(dir.Sub("body"))), sha256(compressed));
  EXPECT_NE(slurp(dir.Sub("head")).find("Content-Encoding: gzip"), std::string::npos);
  const ProgramRun big =
      RunProgram({"curl", "-sS", "-o", dir.Sub("large"), "-H", host, url(proxy.port(), "/large")});
  ASSERT_EQ(big.exit_code, 0) << big.output;
  EXPECT_EQ(slurp(dir.Sub("large")), large);

  const std::vector<Flow> recorded = flows();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].raw_response, text);
  const std::string marker = "... [truncated 4464 bytes]";
  ASSERT_GT(recorded[1].raw_response.size(), marker.size());
  EXPECT_EQ(recorded[1].raw_response.substr(recorded[1].raw_response.size() - marker.size()),
            marker);
}

TEST(ProxyServingTest, RefusalsAndEdgeCasesOfHttp11) {
  flow_store_for_test();
  ProxyHarness proxy(test_policy());
  FakeHttpUpstream upstream([](const Request& request) {
    Response response(http::status::ok, 11);
    if (request.method() == http::verb::head) {
      response.content_length(1234);
    } else {
      response.body() = "received " + std::to_string(request.body().size()) + " bytes";
      response.prepare_payload();
    }
    return response;
  });
  const std::string host = "127.0.0.1:" + std::to_string(upstream.port());

  const std::string missing =
      raw_exchange(proxy.port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(missing.rfind("HTTP/1.1 400", 0), 0u) << missing;
  EXPECT_NE(missing.find("\r\n\r\nMissing Host header"), std::string::npos) << missing;

  const uint16_t closed_port = [] {
    asio::io_context io;
    tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
  }();
  const std::string unreachable = raw_exchange(
      proxy.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(closed_port) +
                        "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(unreachable.rfind("HTTP/1.1 502", 0), 0u) << unreachable;
  EXPECT_NE(unreachable.find("Proxy Error: Failed to connect to upstream"), std::string::npos);

  TempDir dir;
  std::ofstream(dir.Sub("post")) << std::string(2 * 1024 * 1024, 'p');
  const ProgramRun post = RunProgram({"curl", "-sS", "-i", "--http1.1", "-H", "Host: " + host, "-H",
                                      "Expect: 100-continue", "--data-binary",
                                      "@" + dir.Sub("post"), url(proxy.port(), "/upload")});
  ASSERT_EQ(post.exit_code, 0) << post.output;
  EXPECT_EQ(post.output.rfind("HTTP/1.1 100 Continue", 0), 0u) << post.output.substr(0, 300);
  EXPECT_NE(post.output.find("received 2097152 bytes"), std::string::npos);

  const ProgramRun head =
      RunProgram({"curl", "-sS", "-I", "-H", "Host: " + host, url(proxy.port(), "/")});
  ASSERT_EQ(head.exit_code, 0) << head.output;
  EXPECT_NE(head.output.find("Content-Length: 1234"), std::string::npos) << head.output;

  const std::string start = "POST / HTTP/1.1\r\nHost: " + host + "\r\n";
  const std::vector<std::string> ambiguous = {
      start + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      start + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
      start + "Transfer-Encoding: chunked, gzip\r\n\r\n",
      start + "X-Odd: a" + std::string(1, '\0') + "b\r\nContent-Length: 0\r\n\r\n",
      start + "X-Odd: a\rb\r\nContent-Length: 0\r\n\r\n",
      start + "X-Odd: a\nb\r\nContent-Length: 0\r\n\r\n",
  };
  for (const std::string& request : ambiguous) {
    const std::string answer = raw_exchange(proxy.port(), request);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << request << "\n" << answer;
  }
  EXPECT_EQ(upstream.heads().size(), 2u);  // the POST and the HEAD only

  // Requests that arrive together, the second behind the first's body, are
  // answered in turn.
  const std::string pipelined =
      raw_exchange(proxy.port(), start + "Content-Length: 3\r\n\r\nabcGET /two HTTP/1.1\r\nHost: " +
                                     host + "\r\nConnection: close\r\n\r\n");
  const size_t first = pipelined.find("received 3 bytes");
  const size_t second = pipelined.find("received 0 bytes");
  EXPECT_NE(first, std::string::npos) << pipelined;
  EXPECT_NE(second, std::string::npos) << pipelined;
  EXPECT_LT(first, second) << pipelined;
}

TEST(ProxyServingTest, FramingFaultsOfRfc9112AreRefusedWith400AndTheConnectionClosed) {
  flow_store_for_test();
  ProxyHarness proxy(test_policy());
  FakeHttpUpstream upstream;
  const std::string up = "127.0.0.1:" + std::to_string(upstream.port());
  const uint16_t closed_port = [] {
    asio::io_context io;
    tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
  }();
  struct Case {
    std::string name;
    std::string request;
    std::string answer_start;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.0 with a chunked body",
       "POST /a HTTP/1.0\r\nHost: " + up + "\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\nGET /smuggled HTTP/1.0\r\nHost: " + up + "\r\n\r\n",
       "HTTP/1.1 400"},
      {"two Host headers",
       "GET /b HTTP/1.1\r\nHost: " + up + "\r\nHost: " + up + "\r\n\r\n", "HTTP/1.1 400"},
      {"a chunk size beyond 64 bits",
       "POST /c HTTP/1.1\r\nHost: " + up + "\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1FFFFFFFFFFFFFFFFF\r\nabc\r\n",
       "HTTP/1.1 400"},
      {"an absolute-form target and another Host",
       "GET http://" + up + "/d HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(closed_port) +
           "\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // raw_exchange reads until the proxy closes the connection.
    const std::string answer = raw_exchange(proxy.port(), c.request);
    EXPECT_EQ(answer.rfind(c.answer_start, 0), 0u) << answer;
    if (c.answer_start == "HTTP/1.1 400") {
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    }
  }
  const std::vector<std::string> heads = upstream.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].rfind("GET /d HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_NE(heads[0].find("Host: " + up + "\r\n"), std::string::npos) << heads[0];
}

TEST(ProxyServingTest, AnUpstreamAnswerWithAmbiguousFramingBecomes502) {
  flow_store_for_test();
  ProxyHarness proxy(test_policy());
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::vector<std::string> answers = {
      ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      ok + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
      ok + "Transfer-Encoding: chunked, gzip\r\n\r\nabc",
      ok + "X-Odd: a" + std::string(1, '\0') + "b\r\nContent-Length: 3\r\n\r\nabc",
      ok + "X-Odd: a\rb\r\nContent-Length: 3\r\n\r\nabc",
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    ScriptedUpstream upstream([&](Peer& peer) {
      peer.ReadUntil("\r\n\r\n");
      peer.Write(answer);
    });
    const std::string reply = raw_exchange(
        proxy.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream.port()) +
                          "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 502", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\nProxy Error: upstream exchange failed: "), std::string::npos)
        << reply;
  }
  EXPECT_TRUE(Eventually(
      [&] { return count_lines(proxy.host(), "[m] Failed to forward: ") == answers.size(); }));
  const auto failed = flows();
  EXPECT_EQ(failed.size(), answers.size());
  for (const auto& flow : failed) {
    ASSERT_TRUE(flow.error);
    EXPECT_EQ(flow.error->kind, "upstream");
  }
}

// An upstream that takes the request and never answers: past the policy's
// upstream_timeout the client gets a 504 naming the wait, the log one line,
// and the upstream's connection is closed.
TEST(ProxyServingTest, AnUpstreamThatNeverAnswersGives504AfterTheUpstreamTimeout) {
  flow_store_for_test();
  ModulePolicy policy = test_policy();
  policy.instance.upstream_timeout = 1;
  ProxyHarness proxy(policy);
  std::promise<std::string> after_head;
  ScriptedUpstream upstream([&](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    after_head.set_value(peer.ReadAll());  // returns once the proxy closes
  });
  const std::string target = "127.0.0.1:" + std::to_string(upstream.port());
  const std::string reply =
      raw_exchange(proxy.port(), "GET /slow HTTP/1.1\r\nHost: " + target +
                                     "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 504", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\n\r\nProxy Error: upstream http://" + target +
                       "/slow sent no answer within 1 s (upstream_timeout)\n"),
            std::string::npos)
      << reply;
  auto closed = after_head.get_future();
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(Eventually([&] {
    size_t lines = 0;
    for (const auto& line : proxy.host().Logs()) {
      lines += line.text.find("Upstream request timed out: upstream ") != std::string::npos;
    }
    return lines == 1;
  }));
  const auto failed = flows();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].response_status, 504);
  ASSERT_TRUE(failed[0].error);
  EXPECT_EQ(failed[0].error->kind, "deadline");
}

TEST(ProxyServingTest, AHandshakeByteAndACloseLeaveNoTlsLine) {
  log_utils::set_log_flags(false, false, false);
  ProxyHarness proxy(test_policy());
  {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), proxy.port()});
    asio::write(socket, asio::buffer(std::string("\x16\x03", 2)));
  }
  // A later connection's line shows the proxy has moved on.
  raw_exchange(proxy.port(), "OPTIONS / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return has_line(proxy.host(), "Unknown protocol"); }));
  EXPECT_FALSE(has_line(proxy.host(), "TLS"));
}

TEST(ProxyServingTest, AWebSocketUpgradeIsHandedOverWithTheClientConnection) {
  ProxyHarness proxy(test_policy());
  std::string seen_target;
  // Stands in for the tunnel: answers 101, then echoes what the client
  // sent past the head and everything after it.
  upgrade_handover::set_handler([&](UpgradeHandover& handover) -> asio::awaitable<UpgradeAnswer> {
    seen_target = handover.target.scheme + "://" + handover.target.authority() +
                  handover.target.path_and_query;
    HttpResponse switching(http::status::switching_protocols, 11);
    switching.set(http::field::connection, "Upgrade");
    switching.set(http::field::upgrade, "websocket");
    co_return UpgradeAnswer{
        std::move(switching), [](AnyStream client, std::string bytes) -> asio::awaitable<void> {
          boost::system::error_code error;
          co_await asio::async_write(client, asio::buffer(bytes),
                                     asio::redirect_error(asio::use_awaitable, error));
          std::array<char, 64> more;
          for (;;) {
            const size_t n = co_await client.async_read_some(
                asio::buffer(more), asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return;
            co_await asio::async_write(client, asio::buffer(more.data(), n),
                                       asio::redirect_error(asio::use_awaitable, error));
          }
        }};
  });
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), proxy.port()});
  asio::write(socket,
              asio::buffer(std::string("GET /ws?x=1 HTTP/1.1\r\nHost: api.example.test:8080\r\n"
                                       "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                       "Sec-WebSocket-Version: 13\r\n\r\nfirst")));
  std::string answer;
  asio::read_until(socket, asio::dynamic_buffer(answer), "first");
  EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
  asio::write(socket, asio::buffer(std::string("second")));
  asio::read_until(socket, asio::dynamic_buffer(answer), "second");
  EXPECT_EQ(seen_target, "http://api.example.test:8080/ws?x=1");
  upgrade_handover::set_handler(nullptr);
}

TEST(ProxyServingTest, WithTheDashboardOffRequestsAreForwardedAndNothingIsStored) {
  flow_store_for_test();
  ModulePolicy policy = test_policy();
  policy.dashboard.enabled = false;
  ProxyHarness proxy(policy);
  FakeHttpUpstream upstream(echo);
  const ProgramRun run =
      RunProgram({"curl", "-sS", "-H", "Host: 127.0.0.1:" + std::to_string(upstream.port()),
                  url(proxy.port(), "/x")});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, "received 0 bytes");
  EXPECT_TRUE(flows().empty());
}

TEST_F(TlsForwarding, H2loadThroughTheProxyHasNoErrorsAndTheStoreKeepsMaxFlows) {
  FakeHttpUpstream upstream(echo, upstream_cert_.config);
  const ProgramRun run =
      RunProgram({"h2load", "-n", "2000", "-c", "10", "-m", "10", "-H",
                  ":authority: localhost:" + std::to_string(upstream.port()),
                  "https://127.0.0.1:" + std::to_string(proxy_.port()) + "/load"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("2000 succeeded, 0 failed, 0 errored"), std::string::npos)
      << run.output;
  EXPECT_EQ(flows().size(), kMaxFlows);
}

}  // namespace
}  // namespace korva
