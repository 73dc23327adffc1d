// The HTTP/2 upstream connections of one proxy policy, shared by all its
// client connections: per upstream (route, scheme, host and port) the
// sessions open, each on the connection thread that started it and taking
// streams up to its server's limit. A request takes a session of its own
// thread, so its stream's steps never wait for another thread; a new
// connection is made when every one there is full. Upstreams that
// answered with HTTP/1.1 are remembered, so their requests go that way at
// once. Dropped (the listener closed or its policy changed), it closes
// them.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "proxy/h2_upstream_session.h"

namespace korva {

class H2SessionPool {
 public:
  // Sessions idle for `idle` close.
  explicit H2SessionPool(std::chrono::seconds idle = std::chrono::seconds(60));
  ~H2SessionPool();
  H2SessionPool(const H2SessionPool&) = delete;
  H2SessionPool& operator=(const H2SessionPool&) = delete;

  // A session to `key` on `requester` with a place taken for one stream,
  // started with `connect` when none there has room; nothing when the
  // upstream speaks HTTP/1.1.
  std::shared_ptr<H2UpstreamSession> acquire(const std::string& key,
                                             const boost::asio::any_io_executor& requester,
                                             const H2UpstreamSession::Connect& connect);
  void mark_http1(const std::string& key);
  // The sessions open or opening.
  size_t connections() const;

 private:
  // Upstreams remembered as HTTP/1.1, at most.
  static constexpr size_t kHttp1Limit = 4096;

  const std::chrono::seconds idle_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::shared_ptr<H2UpstreamSession>>> sessions_;
  std::set<std::string> http1_;
};

}  // namespace korva
