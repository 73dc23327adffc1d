// One HTTP/1.1 upstream connection of the upstream clients: plain TCP or
// TLS over TCP, with the read buffer that belongs to it.
#pragma once

#include <memory>
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>

#include "proxy/any_stream.h"

namespace korva {

class UpstreamConnection {
 public:
  explicit UpstreamConnection(AnyStream stream) : stream_(std::move(stream)) {}

  AnyStream& stream() { return stream_; }
  boost::beast::flat_buffer& buffer() { return buffer_; }

 private:
  AnyStream stream_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace korva
