// A connected byte stream of any of the proxy's stream types (plain or TLS,
// client or upstream side), owned and seen as one Asio AsyncReadStream and
// AsyncWriteStream type.
//
// The HTTP/1.1 and HTTP/2 code is written once against this type, so each
// of its coroutines exists once: GCC 12 misreports the frames of one
// coroutine instantiated for several stream types as mismatched new/delete.
//
// Completions run on the stream's own executor, which is the executor of
// the connection's task.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "proxy/tls_stream.h"

namespace korva {

// A move-only completion handler of signature void(error_code, size_t).
class IoHandler {
 public:
  template <typename Handler>
  explicit IoHandler(Handler handler)
      : call_(std::make_unique<Call<Handler>>(std::move(handler))) {}

  void operator()(boost::system::error_code error, size_t bytes) {
    std::unique_ptr<Callable> call = std::move(call_);
    call->invoke(error, bytes);
  }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual void invoke(boost::system::error_code error, size_t bytes) = 0;
  };
  template <typename Handler>
  struct Call final : Callable {
    explicit Call(Handler handler) : handler(std::move(handler)) {}
    void invoke(boost::system::error_code error, size_t bytes) override {
      std::move(handler)(error, bytes);
    }
    Handler handler;
  };

  std::unique_ptr<Callable> call_;
};

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using MutableBuffers = std::vector<boost::asio::mutable_buffer>;
  using ConstBuffers = std::vector<boost::asio::const_buffer>;

  template <typename Stream>
  explicit AnyStream(std::unique_ptr<Stream> stream)
      : impl_(std::make_unique<Impl<Stream>>(std::move(stream))) {}

  executor_type get_executor() { return impl_->executor(); }
  boost::asio::ip::tcp::socket& socket() { return impl_->socket(); }
  // True on a TLS stream whose peer agreed on "h2" by ALPN.
  bool speaks_h2() const { return impl_->speaks_h2(); }
  // Closes the underlying socket; pending operations end with an error.
  void close() {
    boost::system::error_code ignored;
    impl_->socket().close(ignored);
  }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, MutableBuffers copied) {
          impl_->read_some(std::move(copied), IoHandler(std::move(handler)));
        },
        token,
        MutableBuffers(boost::asio::buffer_sequence_begin(buffers),
                       boost::asio::buffer_sequence_end(buffers)));
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, ConstBuffers copied) {
          impl_->write_some(std::move(copied), IoHandler(std::move(handler)));
        },
        token,
        ConstBuffers(boost::asio::buffer_sequence_begin(buffers),
                     boost::asio::buffer_sequence_end(buffers)));
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual executor_type executor() = 0;
    virtual boost::asio::ip::tcp::socket& socket() = 0;
    virtual bool speaks_h2() const = 0;
    virtual void read_some(MutableBuffers buffers, IoHandler handler) = 0;
    virtual void write_some(ConstBuffers buffers, IoHandler handler) = 0;
  };

  template <typename Stream>
  struct Impl final : Base {
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
    explicit Impl(std::unique_ptr<Stream> stream) : stream(std::move(stream)) {}
    executor_type executor() override { return stream->get_executor(); }
    boost::asio::ip::tcp::socket& socket() override { return lowest_socket(*stream); }
    bool speaks_h2() const override {
      if constexpr (kTls) {
        const unsigned char* protocol = nullptr;
        unsigned length = 0;
        SSL_get0_alpn_selected(stream->native_handle(), &protocol, &length);
        return length == 2 && protocol[0] == 'h' && protocol[1] == '2';
      } else {
        return false;
      }
    }
    void read_some(MutableBuffers buffers, IoHandler handler) override {
      stream->async_read_some(buffers, std::move(handler));
    }
    void write_some(ConstBuffers buffers, IoHandler handler) override {
      if constexpr (kTls) {
        // TLS writes only the first buffer of a sequence, each as a record
        // and a send of its own: a head and its body, or a chunk and its
        // framing, are gathered into one record, in a copy that lives until
        // the write ends (the connection keeps none).
        if (buffers.size() > 1 && buffers.front().size() < kRecord) {
          const size_t size = std::min(kRecord, boost::asio::buffer_size(buffers));
          auto bytes = std::make_unique_for_overwrite<char[]>(size);
          boost::asio::buffer_copy(boost::asio::buffer(bytes.get(), size), buffers);
          const boost::asio::const_buffer gathered(bytes.get(), size);
          stream->async_write_some(
              gathered, [handler = std::move(handler), bytes = std::move(bytes)](
                            boost::system::error_code error, size_t written) mutable {
                bytes.reset();
                handler(error, written);
              });
          return;
        }
      }
      stream->async_write_some(buffers, std::move(handler));
    }

    template <typename Layer>
    static boost::asio::ip::tcp::socket& lowest_socket(Layer& layer) {
      if constexpr (std::is_same_v<Layer, boost::asio::ip::tcp::socket>) {
        return layer;
      } else {
        return layer.socket();
      }
    }

    std::unique_ptr<Stream> stream;
  };

  // The most a TLS record carries.
  static constexpr size_t kRecord = 16 * 1024;

  std::unique_ptr<Base> impl_;
};

}  // namespace korva
