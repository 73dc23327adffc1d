#include "proxy/upstream_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/FakeModuleHost.h"

namespace korva {
namespace {

namespace http = boost::beast::http;

HttpRequest request(http::verb method, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers,
                    std::string body = "") {
  HttpRequest message(method, target, 11);
  for (const auto& [name, value] : headers) message.insert(name, value);
  message.body() = std::move(body);
  return message;
}

TEST(UpstreamRequestTest, TargetUrls) {
  struct Case {
    bool is_tls;
    std::string authority;
    std::string target;
    std::optional<std::string> url;  // scheme://authority + path_and_query
  };
  const Case cases[] = {
      {false, "api.example.test", "/models?limit=5", "http://api.example.test/models?limit=5"},
      {true, "api.example.test", "/models?limit=5", "https://api.example.test/models?limit=5"},
      {false, "LocalHost:9011", "/v1/chat", "https://instance.example.test/base"},
      {false, "127.0.0.1:9011", "/anything", "https://instance.example.test/base"},
      {false, "localhost:9012", "/v1", "http://localhost:9012/v1"},
      {false, "127.0.0.1", "/v1", "http://127.0.0.1/v1"},
      {false, "[::1]:8080", "/x", "http://[::1]:8080/x"},
      {false, "h", "http://h/abs?q", "http://h/abs?q"},
      {false, "h", "*", "http://h/"},
      {false, "h", "/a b", std::nullopt},
  };
  const TargetSettings settings{false, 9011, "https://instance.example.test/base"};
  for (const Case& c : cases) {
    TargetSettings s = settings;
    s.is_tls = c.is_tls;
    const std::optional<TargetUrl> url = http_proxy::build_target_url(s, c.authority, c.target);
    ASSERT_EQ(url.has_value(), c.url.has_value()) << c.authority << c.target;
    if (url) {
      EXPECT_EQ(url->scheme + "://" + url->authority() + url->path_and_query, *c.url);
    }
  }
  // Addressed to the proxy itself while no usable instance URL is set.
  for (const char* unusable : {"", "instance.example.test", "ftp://x/"}) {
    const TargetSettings s{false, 9011, unusable};
    EXPECT_TRUE(http_proxy::is_self_addressed(s, "localhost:9011"));
    EXPECT_FALSE(http_proxy::build_target_url(s, "localhost:9011", "/"));
  }
}

TEST(UpstreamRequestTest, Authorities) {
  FakeModuleHost host;
  const CallbackSlot slot(std::make_shared<ModuleCallback>(&host, "m"));
  struct Case {
    HttpRequest message;
    std::string authority;  // empty: refused with `refusal`
    std::string refusal;
  };
  const Case cases[] = {
      {request(http::verb::get, "/", {{"Host", "a.test:8443"}}), "a.test:8443", ""},
      {request(http::verb::get, "http://b.test:81/x", {}), "b.test:81", ""},
      {request(http::verb::get, "http://b.test:81/x", {{"Host", "c.test"}}), "b.test:81", ""},
      {request(http::verb::get, "/", {}), "", "Missing Host header"},
      {request(http::verb::get, "/", {{"Host", "user@a.test"}}), "", "Invalid Host header"},
      {request(http::verb::get, "/", {{"Host", "a.test/x"}}), "", "Invalid Host header"},
      {request(http::verb::get, "/", {{"Host", "a.test?x"}}), "", "Invalid Host header"},
      {request(http::verb::get, "/", {{"Host", "a.test#x"}}), "", "Invalid Host header"},
      {request(http::verb::get, "/", {{"Host", "a test"}}), "", "Invalid Host header"},
      {request(http::verb::get, "/", {{"Host", "a.test:0"}}), "", "Invalid Host header"},
      {request(http::verb::get, "/", {{"Host", "a.test:65536"}}), "", "Invalid Host header"},
      {request(http::verb::get, "/", {{"Host", "a.test:"}}), "", "Invalid Host header"},
      {request(http::verb::get, "/", {{"Host", "[::1"}}), "", "Invalid Host header"},
  };
  for (const Case& c : cases) {
    const auto result = http_proxy::request_authority(slot, "m", c.message);
    if (!c.authority.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.authority;
      EXPECT_EQ(std::get<std::string>(result), c.authority);
    } else {
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(result)) << c.refusal;
      EXPECT_EQ(std::get<HttpResponse>(result).result_int(), 400u);
      EXPECT_EQ(std::get<HttpResponse>(result).body(), c.refusal);
      EXPECT_EQ(host.lines().back(),
                (FakeModuleHost::Line{3, "[m] " + c.refusal + ", dropping request"}));
    }
  }
  EXPECT_EQ(http_proxy::split_host_port("h:443"), (std::pair<std::string, std::optional<uint16_t>>{"h", 443}));
  EXPECT_EQ(http_proxy::split_host_port("h:x").second, std::nullopt);
  EXPECT_EQ(http_proxy::split_host_port("[::1]").first, "[::1]");
}

TEST(UpstreamRequestTest, RecordedFormsLeaveOutTheDefaultPort) {
  const std::pair<std::string, std::string> urls[] = {
      {"https://h2.example:443/mcp?x=1", "https://h2.example/mcp?x=1"},
      {"http://h.example:80/", "http://h.example/"},
      {"https://h.example:80/", "https://h.example:80/"},
      {"http://h.example:443/", "http://h.example:443/"},
      {"https://[::1]:443/a", "https://[::1]/a"},
      {"https://h.example:8443/a", "https://h.example:8443/a"},
  };
  for (const auto& [given, recorded] : urls) {
    const TargetUrl url = http_proxy::without_default_port(*TargetUrl::parse(given));
    EXPECT_EQ(url.scheme + "://" + url.authority() + url.path_and_query, recorded) << given;
  }
  struct Case {
    std::string authority;
    std::string scheme;
    std::string recorded;
  };
  const Case authorities[] = {
      {"h2.example:443", "https", "h2.example"}, {"h2.example:443", "http", "h2.example:443"},
      {"h.example:80", "http", "h.example"},     {"h.example", "https", "h.example"},
      {"[::1]:443", "https", "[::1]"},           {"h.example:8080", "http", "h.example:8080"},
  };
  for (const Case& test : authorities) {
    EXPECT_EQ(http_proxy::without_default_port(test.authority, test.scheme), test.recorded)
        << test.authority << " " << test.scheme;
  }
}

TEST(UpstreamRequestTest, UpstreamRequests) {
  const HttpRequest client = request(
      http::verb::post, "/v1/chat?x=1",
      {{"Host", "api.test"}, {"Connection", "keep-alive, x-drop"}, {"KEEP-ALIVE", "5"},
       {"Te", "trailers"}, {"Upgrade", "h2c"}, {"Proxy-Connection", "x"}, {"Accept", "a"},
       {"X-Multi", "1"}, {"X-Multi", "2"}, {"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}},
      "abc");
  const UpstreamRequest upstream =
      http_proxy::build_upstream_request(client, *TargetUrl::parse("https://api.test:8443/v1/chat?x=1"));
  const HttpRequest& m = upstream.message;
  EXPECT_EQ(m.method(), http::verb::post);
  EXPECT_EQ(m.target(), "/v1/chat?x=1");
  std::vector<std::string> fields;
  for (const auto& field : m) fields.push_back(std::string(field.name_string()) + ": " + std::string(field.value()));
  EXPECT_EQ(fields, (std::vector<std::string>{"Accept: a", "X-Multi: 1", "X-Multi: 2",
                                              "Host: api.test:8443", "Content-Length: 3"}));
  EXPECT_EQ(m.body(), "abc");

  // A conflicting length is rewritten from the buffered body.
  const HttpRequest lying = request(http::verb::post, "/", {{"Host", "h"}, {"Content-Length", "100"}}, "abc");
  EXPECT_EQ(http_proxy::build_upstream_request(lying, *TargetUrl::parse("http://h/")).message[http::field::content_length], "3");
  // A request without a body goes out without a length.
  const HttpRequest get = request(http::verb::get, "/", {{"Host", "h"}});
  EXPECT_EQ(http_proxy::build_upstream_request(get, *TargetUrl::parse("http://h/")).message.count(http::field::content_length), 0u);
}

TEST(UpstreamRequestTest, ErrorReplyAndClientChoice) {
  FakeModuleHost host;
  const CallbackSlot slot(std::make_shared<ModuleCallback>(&host, "m"));
  const HttpResponse reply = http_proxy::proxy_error_response(slot, "m", "connection refused");
  EXPECT_EQ(reply.result_int(), 502u);
  EXPECT_EQ(reply.body(), "Proxy Error: Failed to connect to upstream");
  EXPECT_EQ(reply.count(http::field::content_type), 0u);
  EXPECT_EQ(host.lines().back(), (FakeModuleHost::Line{3, "[m] Failed to forward: connection refused"}));

  EXPECT_FALSE(http_proxy::use_http2_client(HttpProtocol::kHttp1, true));
  EXPECT_FALSE(http_proxy::use_http2_client(HttpProtocol::kHttp2, false));
  EXPECT_TRUE(http_proxy::use_http2_client(HttpProtocol::kHttp2, true));
  EXPECT_EQ(http_proxy::client_choice_line("m", HttpProtocol::kHttp2, false),
            "[m] Using HTTP/1.1 client for upstream non-TLS request (HTTP/2 not available for non-TLS)");
}

}  // namespace
}  // namespace korva
