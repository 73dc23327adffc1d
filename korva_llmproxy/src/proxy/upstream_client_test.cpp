#include "proxy/upstream_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "proxy/upstream_sessions.h"
#include "proxy/upstream_tls_contexts.h"
#include "support/AsioRun.h"
#include "support/CertFixtures.h"
#include "support/FakeDriverPort.h"
#include "support/Eventually.h"
#include "support/FakeHttpUpstream.h"
#include "support/GoawayH2Upstream.h"
#include "support/Nghttpd.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"
#include "support/WholeAnswer.h"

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
    co_return co_await WholeAnswer(co_await client.send(std::move(request)));
  });
}

// The proxy's shared configurations, from the trust store as it is now.
std::shared_ptr<const UpstreamTlsContexts> load_tls() {
  SharedUpstreamTls tls = UpstreamTlsContexts::load();
  EXPECT_TRUE(tls.ok());
  return tls.ok() ? tls.value() : nullptr;
}

UpstreamClient make_client(UpstreamConnector connector = UpstreamConnector::by_name()) {
  return UpstreamClient(std::move(connector), load_tls()->http1);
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

// Each client connection has its own upstream connections; the next one to
// a server resumes the session the last one was given, for that server only.
TEST(UpstreamClientTest, NewConnectionsToAServerResumeItsSession) {
  TempDir dir;
  const TestServerCert cert("localhost");
  std::ofstream(dir.Sub("ca.pem")) << cert.pem;
  ScopedEnv trust("SSL_CERT_FILE", dir.Sub("ca.pem"));
  ScopedEnv no_dir("SSL_CERT_DIR", dir.path());
  FakeHttpUpstream server(cert.config);
  FakeHttpUpstream other(cert.config);
  const std::shared_ptr<const UpstreamTlsContexts> tls = load_tls();
  const std::string base = "https://localhost:" + std::to_string(server.port());

  for (int i = 0; i < 3; ++i) {
    const UpstreamClient connection(UpstreamConnector::by_name(), tls->http1);
    IoResult<HttpResponse> answer = send(connection, get(base));
    ASSERT_TRUE(answer.ok()) << answer.error().message;
  }
  EXPECT_EQ(server.accepted(), 3);
  EXPECT_EQ(server.resumed(), 2);

  const UpstreamClient by_ip(UpstreamConnector::by_name(), tls->http1);
  ASSERT_TRUE(send(by_ip, get("https://127.0.0.1:" + std::to_string(server.port()))).ok());
  const UpstreamClient elsewhere(UpstreamConnector::by_name(), tls->http1);
  ASSERT_TRUE(send(elsewhere, get("https://localhost:" + std::to_string(other.port()))).ok());
  EXPECT_EQ(server.resumed(), 2);
  EXPECT_EQ(other.resumed(), 0);
  EXPECT_EQ(upstream_tls::kept_sessions(tls->http1->native_handle()), 3u);

  // A configuration made again, as with a new trust store, keeps none.
  const std::shared_ptr<const UpstreamTlsContexts> reloaded = load_tls();
  const UpstreamClient fresh(UpstreamConnector::by_name(), reloaded->http1);
  ASSERT_TRUE(send(fresh, get(base)).ok());
  EXPECT_EQ(server.resumed(), 2);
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
  // The clients of two client connections of one policy share the pool;
  // its connections close after a second without streams.
  const auto pool = std::make_shared<H2SessionPool>(std::chrono::seconds(1));
  const UpstreamClient client(UpstreamConnector::by_name(), load_tls()->http2, pool);
  const UpstreamClient other(UpstreamConnector::by_name(), load_tls()->http2, pool);

  const std::string h2_base = "https://localhost:" + std::to_string(nghttpd.port());
  for (int i = 0; i < 4; ++i) {
    IoResult<HttpResponse> response = send(i % 2 ? other : client, get(h2_base, "/hello.txt"));
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response.value().version(), 20);
    EXPECT_EQ(response.value().result(), http::status::ok);
    EXPECT_EQ(response.value().body(), "hello over h2");
  }
  // All went over the one HTTP/2 connection of the pool.
  EXPECT_EQ(pool->connections(), 1u);
  EXPECT_EQ(client.idle_connections() + other.idle_connections(), 0u);
  EXPECT_TRUE(Eventually([&] { return pool->connections() == 0; }));
  IoResult<HttpResponse> again = send(other, get(h2_base, "/hello.txt"));
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again.value().body(), "hello over h2");
  EXPECT_EQ(pool->connections(), 1u);

  FakeHttpUpstream h1_only(cert.config);
  IoResult<HttpResponse> fallback =
      send(client, get("https://localhost:" + std::to_string(h1_only.port())));
  ASSERT_TRUE(fallback.ok()) << fallback.error().message;
  EXPECT_EQ(fallback.value().version(), 11);
  EXPECT_EQ(fallback.value().body(), "ok /models?limit=5");
}

// A GOAWAY whose last stream is below the request's says the server never
// acted on it: a request whose body is held whole (or empty) goes once
// more on a new connection, and only once; one whose body streams is not
// sent again. Either failure names the GOAWAY.
TEST(UpstreamClientTest, ARequestAGoawayLeftUnprocessedGoesOnceMoreOnANewConnection) {
  TempDir dir;
  const TestServerCert cert("localhost");
  std::ofstream(dir.Sub("cert.pem")) << cert.pem;
  ScopedEnv trust("SSL_CERT_FILE", dir.Sub("cert.pem"));
  ScopedEnv no_dir("SSL_CERT_DIR", dir.path());
  const std::shared_ptr<const UpstreamTlsContexts> tls = load_tls();
  const auto base = [](const GoawayH2Upstream& server) {
    return "https://localhost:" + std::to_string(server.port());
  };
  const auto post = [&](const GoawayH2Upstream& server, bool whole) {
    UpstreamRequest request = get(base(server), "/v1/chat");
    request.message.method(http::verb::post);
    request.message.body() = whole ? "held body" : "first part ";
    request.message.content_length(whole ? 9 : 23);
    request.body_whole = whole;
    return request;
  };
  struct Case {
    std::string name;
    int goaway_connections;
    bool post;
    bool streamed;
    std::string answer_or_error;
    int connections;
    std::vector<std::string> bodies;
  };
  const Case cases[] = {
      {"empty body", 1, false, false, "answered on connection 2", 2, {""}},
      {"held body", 1, true, false, "answered on connection 2", 2, {"held body"}},
      {"every connection goes away", 9, false, false,
       "localhost: upstream sent GOAWAY (last_stream_id 0) before processing stream 1 (also "
       "after one retry on a new connection)",
       2, {}},
      {"streamed body", 1, true, true,
       "localhost: upstream sent GOAWAY (last_stream_id 0) before processing stream 1 (its body "
       "streamed: not sent again)",
       1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsioRuntime runtime;
    GoawayH2Upstream server(cert, c.goaway_connections);
    const UpstreamClient client(UpstreamConnector::by_name(), tls->http2,
                                std::make_shared<H2SessionPool>());
    UpstreamRequest request = c.post ? post(server, !c.streamed) : get(base(server), "/v1/chat");
    WholeBody rest("and the rest");
    IoResult<HttpResponse> answer = runtime.Run(
        [&]() -> asio::awaitable<IoResult<HttpResponse>> {
          co_return co_await WholeAnswer(
              co_await client.send(std::move(request), c.streamed ? &rest : nullptr));
        });
    if (c.bodies.empty()) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().message, c.answer_or_error);
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error().message;
      EXPECT_EQ(answer.value().body(), c.answer_or_error);
    }
    EXPECT_EQ(server.connections(), c.connections);
    EXPECT_EQ(server.goaways(), std::min(c.connections, c.goaway_connections));
    EXPECT_EQ(server.answered(), c.bodies);
  }
}

TEST(UpstreamClientTest, LoopbackConnectorIgnoresTheTargetHost) {
  FakeHttpUpstream server;
  const UpstreamClient client = make_client(UpstreamConnector::loopback(server.endpoint()));
  IoResult<HttpResponse> response = send(client, get("http://api.unreachable.invalid"));
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response.value()["x-seen-host"], "api.unreachable.invalid");
}

// Proxy settings with `vundo_loopback` as given and the test servers'
// loopback addresses reachable by name.
ProxyConfig settings(bool vundo_loopback,
                     std::vector<std::string> local_destinations = {"127.0.0.0/8"}) {
  ProxyConfig proxy;
  proxy.vundo_loopback = vundo_loopback;
  proxy.local_destinations = std::move(local_destinations);
  return proxy;
}

TEST(UpstreamClientTest, ConnectorChoice) {
  const asio::ip::tcp::endpoint peer(asio::ip::address_v4::loopback(), 4000);
  EXPECT_TRUE(UpstreamConnector::for_settings(settings(true), peer).is_loopback());
  EXPECT_FALSE(UpstreamConnector::for_settings(settings(true), std::nullopt).is_loopback());
  EXPECT_FALSE(UpstreamConnector::for_settings(settings(false), peer).is_loopback());
}

// By name, a connector made for the policy reaches this machine's side of
// the network (loopback, by address or by a name that resolves there) only
// where the policy lists it; the refusal is of kind permission_denied,
// which the proxy answers with 403. Nothing is dialled.
TEST(UpstreamClientTest, LocalDestinationsOnlyWhereThePolicyListsThem) {
  FakeHttpUpstream server;
  const std::string port = std::to_string(server.port());
  struct Case {
    std::vector<std::string> listed;
    std::string url;
    bool reached;
  };
  const Case cases[] = {
      {{}, "http://127.0.0.1:" + port, false},
      {{}, "http://localhost:" + port, false},
      {{"10.0.0.0/8", "::1"}, "http://127.0.0.1:" + port, false},
      {{"127.0.0.1"}, "http://127.0.0.1:" + port, true},
      {{"127.0.0.0/8"}, "http://127.0.0.1:" + port, true},
  };
  int reached = 0;
  for (const Case& c : cases) {
    const UpstreamClient client =
        make_client(UpstreamConnector::for_settings(settings(false, c.listed), std::nullopt));
    IoResult<HttpResponse> response = send(client, get(c.url));
    if (c.reached) {
      ++reached;
      EXPECT_TRUE(response.ok()) << c.url;
    } else {
      ASSERT_FALSE(response.ok()) << c.url;
      EXPECT_EQ(response.error().kind, std::make_error_code(std::errc::permission_denied))
          << response.error().message;
    }
  }
  EXPECT_EQ(server.accepted(), reached);
}

TEST(UpstreamClientTest, LocalAddressesAreKnown) {
  for (const char* local : {"127.0.0.1", "127.9.9.9", "0.0.0.0", "169.254.169.254", "::1", "::",
                            "fe80::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(LocalDestinations::is_local(asio::ip::make_address(local))) << local;
  }
  for (const char* outside : {"203.0.113.10", "198.51.100.1", "2001:db8::1"}) {
    EXPECT_FALSE(LocalDestinations::is_local(asio::ip::make_address(outside))) << outside;
  }
  const LocalDestinations allowed({"127.0.0.0/8", "bad", "fe80::/10", "10.0.0.0/40"});
  EXPECT_FALSE(allowed.refused(asio::ip::make_address("::ffff:127.0.0.2")));
  EXPECT_FALSE(allowed.refused(asio::ip::make_address("fe80::9")));
  EXPECT_TRUE(allowed.refused(asio::ip::make_address("::1")));
  EXPECT_FALSE(allowed.refused(asio::ip::make_address("203.0.113.10")));
}

// With `vundo_loopback` on, a client the driver redirected is forwarded
// back through the driver (to its own address); one that reached the proxy
// by itself, which the driver holds no redirect record for, by name. The
// failure names the address dialled.
TEST(UpstreamClientTest, ThroughTheDriverOnlyRedirectedClientsGoToTheirOwnAddress) {
  KORVA_REQUIRE_ROOT("the driver's system port");
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  FakeDriverPort driver(u"\\{62d97d19-86df-4b32-b235-29c17df4545c}");
  ASSERT_TRUE(driver.serving());
  FakeHttpUpstream redirected_peer;
  FakeHttpUpstream by_name;
  const uint16_t recorded = redirected_peer.port();
  // The record of the redirected client: pid 7, first bound for
  // 203.0.113.10:443; no record for any other endpoint.
  driver.AnswerWith([recorded](const std::vector<uint8_t>& query) {
    if (query.size() < 26 || query[24] * 256 + query[25] != recorded) {
      return FakeDriverPort::Answer{STATUS_NOT_FOUND, {}};
    }
    return FakeDriverPort::RedirectRecord();
  });
  const std::string named = "http://127.0.0.1:" + std::to_string(by_name.port());

  // The driver is asked on a blocking executor, as the proxy asks it, and
  // (for the closed port below) in place.
  asio::thread_pool blocking(1);
  const UpstreamClient through = make_client(
      UpstreamConnector::for_settings(settings(true), redirected_peer.endpoint(),
                                      blocking.get_executor()));
  IoResult<HttpResponse> back = send(through, get(named));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(redirected_peer.accepted(), 1);

  const UpstreamClient direct = make_client(
      UpstreamConnector::for_settings(settings(true), by_name.endpoint(), blocking.get_executor()));
  IoResult<HttpResponse> forwarded = send(direct, get(named));
  ASSERT_TRUE(forwarded.ok()) << forwarded.error().message;
  EXPECT_EQ(by_name.accepted(), 1);

  const asio::ip::tcp::endpoint closed(asio::ip::address_v4::loopback(), 1);
  driver.AnswerWith([](const std::vector<uint8_t>&) {
    return FakeDriverPort::RedirectRecord();
  });
  IoResult<HttpResponse> refused =
      send(make_client(UpstreamConnector::for_settings(settings(true), closed)),
           get("http://api.test"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message.rfind("tcp connect error to 127.0.0.1:1 (", 0), 0u)
      << refused.error().message;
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
  EXPECT_EQ(refused.error().message.rfind("tcp connect error to 127.0.0.1:" +
                                              std::to_string(closed_port) + " (127.0.0.1:" +
                                              std::to_string(closed_port) + "): ",
                                          0),
            0u)
      << refused.error().message;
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
