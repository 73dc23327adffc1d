// The upstream HTTP/1.1 client: plain TCP for "http", TLS without ALPN for
// "https", over the connector's connection. It keeps idle connections per
// target and reuses them; copies of a client share that pool.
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

class Http1Client {
 public:
  // Fails only when the system trust store cannot be set up.
  static IoResult<Http1Client> create(UpstreamConnector connector);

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

  Http1Client(UpstreamConnector connector, std::shared_ptr<boost::asio::ssl::context> tls)
      : connector_(std::move(connector)), tls_(std::move(tls)), pool_(std::make_shared<Pool>()) {}

  boost::asio::awaitable<IoResult<std::unique_ptr<UpstreamConnection>>> open(
      const TargetUrl& url) const;
  std::unique_ptr<UpstreamConnection> take_idle(const std::string& key) const;
  void put_idle(const std::string& key, std::unique_ptr<UpstreamConnection> connection) const;

  UpstreamConnector connector_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace korva
