// One upstream connection for the HTTP/1.1 client: plain TCP or TLS over
// TCP, with the read buffer that belongs to it.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace korva {

class UpstreamConnection {
 public:
  explicit UpstreamConnection(boost::asio::ip::tcp::socket socket) : plain_(std::move(socket)) {}
  explicit UpstreamConnection(
      std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls)
      : tls_(std::move(tls)) {}

  // Calls `use` with the stream to read and write.
  template <typename Use>
  auto with_stream(Use&& use) {
    return tls_ ? use(*tls_) : use(*plain_);
  }
  boost::beast::flat_buffer& buffer() { return buffer_; }

 private:
  std::optional<boost::asio::ip::tcp::socket> plain_;
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace korva
