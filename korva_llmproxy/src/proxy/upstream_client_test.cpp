#include "proxy/upstream_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/AsioRun.h"
#include "support/CertFixtures.h"
#include "support/FakeHttpUpstream.h"
#include "support/Nghttpd.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"

namespace korva {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

UpstreamRequest get(const std::string& url, const std::string& path = "/models?limit=5") {
  std::optional<TargetUrl> target = TargetUrl::parse(url + path);
  HttpRequest message(http::verb::get, path, 11);
  message.set(http::field::host, target->authority());
  return UpstreamRequest{*target, std::move(message)};
}

// Pooled connections belong to the runtime that made them: one runtime per
// test, as one per client connection in the proxy.
IoResult<HttpResponse> send(const UpstreamClient& client, UpstreamRequest request) {
  static AsioRuntime runtime;
  return runtime.Run([&]() -> asio::awaitable<IoResult<HttpResponse>> {
    co_return co_await client.send(std::move(request));
  });
}

UpstreamClient make_client(UpstreamConnector connector = UpstreamConnector::by_name()) {
  IoResult<UpstreamClient> client = UpstreamClient::http1(std::move(connector));
  EXPECT_TRUE(client.ok());
  return std::move(client.value());
}

TEST(UpstreamClientTest, PlainRequestsShareOneConnectionAcrossCopies) {
  FakeHttpUpstream server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const UpstreamClient client = make_client();
  const UpstreamClient copy = client;

  IoResult<HttpResponse> first = send(client, get(base));
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first.value().result(), http::status::ok);
  EXPECT_EQ(first.value().body(), "ok /models?limit=5");
  EXPECT_EQ(first.value()["x-seen-host"], "127.0.0.1:" + std::to_string(server.port()));
  ASSERT_TRUE(send(copy, get(base, "/second")).ok());
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(client.idle_connections(), 1u);

  const UpstreamClient other = make_client();
  ASSERT_TRUE(send(other, get(base)).ok());
  EXPECT_EQ(server.accepted(), 2);
}

TEST(UpstreamClientTest, TlsVerifiesAgainstTheTrustStore) {
  TempDir dir;
  const TestServerCert trusted("localhost");
  const TestServerCert untrusted("localhost");
  const TestServerCert other_name("other.test");
  std::ofstream(dir.Sub("ca.pem")) << trusted.pem << other_name.pem;
  ScopedEnv trust("SSL_CERT_FILE", dir.Sub("ca.pem"));
  ScopedEnv no_dir("SSL_CERT_DIR", dir.path());

  struct Case {
    const TestServerCert* cert;
    std::string host;
    bool ok;
  };
  const Case cases[] = {
      {&trusted, "localhost", true},
      {&trusted, "127.0.0.1", true},
      {&untrusted, "localhost", false},
      {&other_name, "localhost", false},
  };
  for (const Case& c : cases) {
    FakeHttpUpstream server(c.cert->config);
    const UpstreamClient client = make_client();
    IoResult<HttpResponse> response =
        send(client, get("https://" + c.host + ":" + std::to_string(server.port())));
    EXPECT_EQ(response.ok(), c.ok) << c.host << (response.ok() ? "" : response.error().message);
    if (response.ok()) {
      EXPECT_EQ(response.value().body(), "ok /models?limit=5");
    }
  }
}

TEST(UpstreamClientTest, Http2ClientSpeaksH2WhereOfferedElseHttp11) {
  TempDir dir;
  const TestServerCert cert("localhost");
  std::ofstream(dir.Sub("cert.pem")) << cert.pem;
  std::ofstream(dir.Sub("key.pem")) << PrivateKeyPemOf(cert.key.get());
  std::ofstream(dir.Sub("hello.txt")) << "hello over h2";
  ScopedEnv trust("SSL_CERT_FILE", dir.Sub("cert.pem"));
  ScopedEnv no_dir("SSL_CERT_DIR", dir.path());
  Nghttpd nghttpd(dir.path());
  ASSERT_TRUE(nghttpd.ready());
  IoResult<UpstreamClient> client = UpstreamClient::http2(UpstreamConnector::by_name());
  ASSERT_TRUE(client.ok());

  const std::string h2_base = "https://localhost:" + std::to_string(nghttpd.port());
  for (int i = 0; i < 2; ++i) {
    IoResult<HttpResponse> response = send(client.value(), get(h2_base, "/hello.txt"));
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response.value().version(), 20);
    EXPECT_EQ(response.value().result(), http::status::ok);
    EXPECT_EQ(response.value().body(), "hello over h2");
  }
  // Both requests went over the one pooled HTTP/2 connection.
  EXPECT_EQ(client.value().idle_connections(), 1u);

  FakeHttpUpstream h1_only(cert.config);
  IoResult<HttpResponse> fallback = send(
      client.value(), get("https://localhost:" + std::to_string(h1_only.port())));
  ASSERT_TRUE(fallback.ok()) << fallback.error().message;
  EXPECT_EQ(fallback.value().version(), 11);
  EXPECT_EQ(fallback.value().body(), "ok /models?limit=5");
}

TEST(UpstreamClientTest, LoopbackConnectorIgnoresTheTargetHost) {
  FakeHttpUpstream server;
  const UpstreamClient client = make_client(UpstreamConnector::loopback(server.endpoint()));
  IoResult<HttpResponse> response = send(client, get("http://api.unreachable.invalid"));
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response.value()["x-seen-host"], "api.unreachable.invalid");
}

TEST(UpstreamClientTest, ConnectorChoice) {
  const asio::ip::tcp::endpoint peer(asio::ip::address_v4::loopback(), 4000);
  EXPECT_TRUE(UpstreamConnector::for_settings(true, peer).is_loopback());
  EXPECT_FALSE(UpstreamConnector::for_settings(true, std::nullopt).is_loopback());
  EXPECT_FALSE(UpstreamConnector::for_settings(false, peer).is_loopback());
}

TEST(UpstreamClientTest, FailuresCarryTheirText) {
  FakeHttpUpstream server;
  const uint16_t closed_port = [] {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
  }();
  const UpstreamClient client = make_client();
  IoResult<HttpResponse> refused =
      send(client, get("http://127.0.0.1:" + std::to_string(closed_port)));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("tcp connect error"), std::string::npos);
  std::optional<TargetUrl> ftp = TargetUrl::parse("http://127.0.0.1/");
  ftp->scheme = "ftp";
  UpstreamRequest request = get("http://127.0.0.1:" + std::to_string(server.port()));
  request.url = *ftp;
  IoResult<HttpResponse> unsupported = send(client, std::move(request));
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
}  // namespace korva
