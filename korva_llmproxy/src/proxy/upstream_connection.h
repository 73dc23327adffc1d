// One upstream connection of the upstream clients: plain TCP or TLS over
// TCP, with the read buffer that belongs to it and, when its server agreed
// on "h2", its HTTP/2 session.
#pragma once

#include <memory>
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>

#include "proxy/any_stream.h"
#include "proxy/h2_client_session.h"

namespace korva {

class UpstreamConnection {
 public:
  explicit UpstreamConnection(AnyStream stream)
      : stream_(std::move(stream)),
        h2_(stream_.speaks_h2() ? std::make_unique<H2ClientSession>() : nullptr) {}

  AnyStream& stream() { return stream_; }
  boost::beast::flat_buffer& buffer() { return buffer_; }
  // Nothing on an HTTP/1.1 connection.
  H2ClientSession* h2() { return h2_.get(); }

 private:
  AnyStream stream_;
  boost::beast::flat_buffer buffer_;
  std::unique_ptr<H2ClientSession> h2_;
};

}  // namespace korva
