#include "proxy/http_proxy.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/AsioRun.h"
#include "support/FakeDriverPort.h"
#include "support/FakeHttpUpstream.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"
#include "support/WholeAnswer.h"

namespace korva {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

std::shared_ptr<const ModulePolicy> policy(bool vundo_loopback) {
  auto config = std::make_shared<ModulePolicy>();
  config->proxy.vundo_loopback = vundo_loopback;
  // The upstreams of these tests listen on this machine's loopback.
  config->proxy.local_destinations = {"127.0.0.0/8", "::1"};
  return config;
}

HttpProxy make_proxy(bool vundo_loopback, std::optional<tcp::endpoint> peer = std::nullopt) {
  static asio::thread_pool blocking(1);
  IoResult<HttpProxy> proxy =
      HttpProxy::create(policy(vundo_loopback), peer, blocking.get_executor(),
                        UpstreamTlsContexts::load());
  EXPECT_TRUE(proxy.ok());
  return std::move(proxy.value());
}

IoResult<HttpResponse> get(const HttpProxy& proxy, const std::string& url) {
  static AsioRuntime runtime;
  std::optional<TargetUrl> target = TargetUrl::parse(url);
  HttpRequest message(http::verb::get, target->path_and_query, 11);
  message.set(http::field::host, target->authority());
  UpstreamRequest request{*target, std::move(message)};
  return runtime.Run([&]() -> asio::awaitable<IoResult<HttpResponse>> {
    co_return co_await WholeAnswer(
        co_await proxy.client_for(HttpProtocol::kHttp1).send(std::move(request)));
  });
}

TEST(HttpProxyTest, ClonesShareUpstreamConnectionsAndProxiesDoNot) {
  FakeHttpUpstream server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/models";
  const HttpProxy proxy = make_proxy(false);
  const HttpProxy clone = proxy.clone();
  ASSERT_TRUE(get(proxy, url).ok());
  ASSERT_TRUE(get(clone, url).ok());
  EXPECT_EQ(server.accepted(), 1);

  const HttpProxy other = make_proxy(false);
  ASSERT_TRUE(get(other, url).ok());
  EXPECT_EQ(server.accepted(), 2);
}

// The trust store is read when the contexts are made, not by each proxy:
// one emptied later changes nothing for the proxies made from them.
TEST(HttpProxyTest, ProxiesShareTheTrustStoreReadOnceAtStart) {
  TempDir dir;
  const TestServerCert trusted("localhost");
  std::ofstream(dir.Sub("ca.pem")) << trusted.pem;
  std::ofstream(dir.Sub("empty.pem")) << "";
  ScopedEnv no_dir("SSL_CERT_DIR", dir.path());
  SharedUpstreamTls tls = [&] {
    ScopedEnv trust("SSL_CERT_FILE", dir.Sub("ca.pem"));
    return UpstreamTlsContexts::load();
  }();
  ASSERT_TRUE(tls.ok()) << tls.error().message;
  ScopedEnv emptied("SSL_CERT_FILE", dir.Sub("empty.pem"));
  static asio::thread_pool blocking(1);
  IoResult<HttpProxy> first = HttpProxy::create(policy(false), std::nullopt,
                                                blocking.get_executor(), tls);
  IoResult<HttpProxy> second = HttpProxy::create(policy(false), std::nullopt,
                                                 blocking.get_executor(), tls);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value().upstream_tls().http1, second.value().upstream_tls().http1);
  FakeHttpUpstream server(trusted.config);
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/models";
  IoResult<HttpResponse> response = get(second.value(), url);
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response.value().body(), "ok /models");

  // Without contexts every connection fails with the reason they are missing.
  IoResult<HttpProxy> none = HttpProxy::create(policy(false), std::nullopt, blocking.get_executor(),
                                               IoError::other("cannot load the system trust store"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "cannot load the system trust store");
}

TEST(HttpProxyTest, ForwardingToItsOwnListeningPortIsRefused) {
  // A real listener on the proxy's port shows that nothing connects to it.
  FakeHttpUpstream listener;
  const std::string port = std::to_string(listener.port());
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  HttpProxy proxy = make_proxy(false);
  proxy.set_port(listener.port());
  for (const std::string& host :
       std::vector<std::string>{"127.0.0.1", "localhost", "[::1]", name}) {
    IoResult<HttpResponse> response = get(proxy, "http://" + host + ":" + port + "/");
    ASSERT_FALSE(response.ok()) << host;
    EXPECT_EQ(response.error().message, "refusing to forward to the proxy itself: " +
                                            (host == "[::1]" ? "::1" : host) + ":" + port);
  }
  EXPECT_EQ(listener.accepted(), 0);

  FakeHttpUpstream elsewhere;
  EXPECT_TRUE(get(proxy, "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/").ok());
}

TEST(HttpProxyTest, LoopbackConnectorReachesAServerOnTheClientsOwnAddress) {
  KORVA_REQUIRE_ROOT("the driver's system port");
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  // The driver's record: the client was redirected from 203.0.113.10:443.
  FakeDriverPort driver(u"\\{62d97d19-86df-4b32-b235-29c17df4545c}");
  ASSERT_TRUE(driver.serving());
  driver.AnswerWith([](const std::vector<uint8_t>&) {
    return FakeDriverPort::RedirectRecord();
  });
  // The client's socket and the upstream listener share one address, as a
  // redirected connection's original destination does.
  asio::io_context io;
  tcp::acceptor proxy_side(io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket client(io);
  client.open(tcp::v4());
  client.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
  client.bind({asio::ip::address_v4::loopback(), 0});
  const tcp::endpoint own = client.local_endpoint();
  FakeHttpUpstream upstream(nullptr, own.port(), true);
  client.connect(proxy_side.local_endpoint());

  const HttpProxy proxy = make_proxy(true, own);
  IoResult<HttpResponse> response = get(proxy, "http://api.example.invalid/v1/models");
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response.value().body(), "ok /v1/models");
  EXPECT_EQ(response.value()["x-seen-host"], "api.example.invalid");
}

}  // namespace
}  // namespace korva
