// An upstream HTTP client over the connector's connection: plain TCP for
// "http", TLS for "https". The HTTP/1.1 client offers no ALPN; the HTTP/2
// client offers "h2" then "http/1.1" and speaks HTTP/2 when the server picks
// "h2" (see UpstreamTlsContexts), as a stream of a session in its session
// pool, which the clients of every connection of a policy share. Idle
// HTTP/1.1 connections are kept per target and reused; copies of a client
// share that pool. Both bodies stream: the request's as its reader gives
// it, the answer's as the caller reads it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "proxy/body_reader.h"
#include "proxy/cancellation.h"
#include "proxy/h2_session_pool.h"
#include "proxy/io_result.h"
#include "proxy/upstream_connection.h"
#include "proxy/upstream_connector.h"
#include "proxy/upstream_request.h"

namespace korva {

// An upstream answer: its head, and its body still to be read. Reading the
// body to its end gives the connection back to the pool.
struct UpstreamAnswer {
  HttpResponse head;
  std::unique_ptr<BodyReader> body;
};

class UpstreamClient {
 public:
  // `tls`, the proxy's shared configuration for "https" targets, decides
  // the ALPN offered: none for the HTTP/1.1 client, "h2" first for the
  // HTTP/2 client, which alone has `h2_sessions`.
  UpstreamClient(UpstreamConnector connector, std::shared_ptr<boost::asio::ssl::context> tls,
                 std::shared_ptr<H2SessionPool> h2_sessions = nullptr)
      : connector_(std::move(connector)),
        tls_(std::move(tls)),
        pool_(std::make_shared<Pool>()),
        h2_sessions_(std::move(h2_sessions)) {}

  // Sends the request, its body being the message's body followed by the
  // pieces of `rest` when given, and reads the answer's head. A pooled
  // HTTP/1.1 connection that turns out closed is replaced by a fresh one
  // once; a request whose body streams goes on a fresh connection.
  // A cancel of the request (when given) ends the exchange with an error:
  // its HTTP/1.1 connection closes, its HTTP/2 stream is reset.
  boost::asio::awaitable<IoResult<UpstreamAnswer>> send(
      UpstreamRequest request, BodyReader* rest = nullptr,
      const std::shared_ptr<Cancellation>& cancel = nullptr) const;

  // Idle HTTP/1.1 connections held for later requests (all targets).
  size_t idle_connections() const;
  // HTTP/2 connections open in the session pool (all targets).
  size_t h2_connections() const { return h2_sessions_ ? h2_sessions_->connections() : 0; }

 private:
  struct Pool {
    std::mutex mutex;
    std::map<std::string, std::vector<std::unique_ptr<UpstreamConnection>>> idle;
  };

  boost::asio::awaitable<IoResult<AnyStream>> open(const TargetUrl& url) const;
  // Over a session of the pool; `http1` set (and nothing sent) when the
  // server speaks HTTP/1.1, with the connection made to learn it, if any.
  boost::asio::awaitable<IoResult<UpstreamAnswer>> send_h2(
      const UpstreamRequest& request, BodyReader* rest,
      const std::shared_ptr<Cancellation>& cancel, bool& http1,
      std::unique_ptr<UpstreamConnection>& connection) const;
  // `request` and `connection` belong to the calling send().
  boost::asio::awaitable<IoResult<UpstreamAnswer>> send_h1(
      UpstreamRequest& request, BodyReader* rest, std::unique_ptr<UpstreamConnection>& connection,
      bool reused, const std::shared_ptr<Cancellation>& cancel) const;
  std::unique_ptr<UpstreamConnection> take_idle(const std::string& key) const;
  static void put_idle(Pool& pool, const std::string& key,
                       std::unique_ptr<UpstreamConnection> connection);

  UpstreamConnector connector_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<H2SessionPool> h2_sessions_;
};

}  // namespace korva
