// A connected socket plus bytes already read from it, replayed before the
// socket's own data. It is an Asio AsyncReadStream and AsyncWriteStream,
// so Beast and the HTTP/2 driver can sit on it.
//
// A read is served from the prefix while any of it is left, never mixing
// prefix and socket bytes; writes go straight to the socket.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstddef>
#include <string>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

namespace korva {

class PrefixedStream {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  PrefixedStream(boost::asio::ip::tcp::socket socket, std::string prefix)
      : inner_(std::move(socket)), prefix_(std::move(prefix)) {}

  executor_type get_executor() { return inner_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return inner_; }
  // Prefix bytes not yet read.
  size_t prefix_left() const { return prefix_.size() - position_; }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this, buffers](auto handler) {
          if (position_ >= prefix_.size()) {
            inner_.async_read_some(buffers, std::move(handler));
            return;
          }
          const size_t n =
              boost::asio::buffer_copy(buffers, boost::asio::buffer(prefix_) + position_);
          position_ += n;
          auto executor = boost::asio::get_associated_executor(handler, inner_.get_executor());
          boost::asio::post(executor, [handler = std::move(handler), n]() mutable {
            handler(boost::system::error_code(), n);
          });
        },
        token);
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  boost::asio::ip::tcp::socket inner_;
  std::string prefix_;
  size_t position_ = 0;
};

}  // namespace korva
