// An upstream HTTP client over the connector's connection: plain TCP for
// "http", TLS for "https". The HTTP/1.1 client offers no ALPN; the HTTP/2
// client offers "h2" then "http/1.1" and speaks HTTP/2 when the server picks
// "h2". Idle HTTP/1.1 connections are kept per target and reused; copies of
// a client share that pool. An HTTP/2 connection serves one request.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "proxy/io_result.h"
#include "proxy/upstream_connection.h"
#include "proxy/upstream_connector.h"
#include "proxy/upstream_request.h"

namespace korva {

class UpstreamClient {
 public:
  // Fails only when the system trust store cannot be set up.
  static IoResult<UpstreamClient> http1(UpstreamConnector connector);
  static IoResult<UpstreamClient> http2(UpstreamConnector connector);

  // Sends the request and reads the whole response. A pooled connection
  // that turns out closed is replaced by a fresh one once.
  boost::asio::awaitable<IoResult<HttpResponse>> send(UpstreamRequest request) const;

  // Idle connections held for later requests (all targets).
  size_t idle_connections() const;

 private:
  struct Pool {
    std::mutex mutex;
    std::map<std::string, std::vector<std::unique_ptr<UpstreamConnection>>> idle;
  };

  UpstreamClient(UpstreamConnector connector, std::shared_ptr<boost::asio::ssl::context> tls)
      : connector_(std::move(connector)), tls_(std::move(tls)), pool_(std::make_shared<Pool>()) {}

  static IoResult<UpstreamClient> create(UpstreamConnector connector,
                                         const std::vector<std::string>& alpn);
  boost::asio::awaitable<IoResult<std::unique_ptr<UpstreamConnection>>> open(
      const TargetUrl& url) const;
  // `request` and `connection` belong to the calling send().
  boost::asio::awaitable<IoResult<HttpResponse>> send_h1(
      UpstreamRequest& request, std::unique_ptr<UpstreamConnection>& connection,
      bool reused) const;
  std::unique_ptr<UpstreamConnection> take_idle(const std::string& key) const;
  void put_idle(const std::string& key, std::unique_ptr<UpstreamConnection> connection) const;

  UpstreamConnector connector_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace korva
