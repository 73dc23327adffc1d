// A TLS stream straight on a connected socket. OpenSSL reads and writes the
// socket itself, through a BIO of this class (non-blocking recv and send),
// and the stream waits for the socket's readiness when OpenSSL wants more.
// No record is copied through memory BIOs and staging buffers: an open
// stream holds its SSL object, plus OpenSSL's own buffers only while a
// record is partly read or written, where Asio's ssl::stream keeps four
// 17 KiB buffers for its whole life (over 130 KiB for each intercepted
// client, which has a stream on either side).
//
// Bytes already read from the socket (a ClientHello read to choose the
// certificate) are given as `prefix`; TLS reads them first.
//
// One read and one write may be under way at once, as on a socket. The
// executor of the stream must be run by a single thread: a readiness wait
// is queued after OpenSSL found the socket empty, and a second thread
// running the reactor could take the wake-up in between.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "proxy/io_result.h"

namespace korva {

class TlsStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  enum class Side { kClient, kServer };

  // Fails only when OpenSSL cannot make the connection's state.
  static IoResult<std::unique_ptr<TlsStream>> create(boost::asio::ip::tcp::socket socket,
                                                     SSL_CTX* context, Side side,
                                                     std::string prefix = {});
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }
  SSL* native_handle() { return ssl_; }

  // Hands the socket over to `executor`'s context; no operation may be
  // pending. On failure the socket is closed.
  boost::system::error_code move_to(const executor_type& executor);

  // Completes with void(error_code).
  template <typename Token>
  auto async_handshake(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        Operation<Handshake>(*this, Handshake{}), token, socket_);
  }

  // Reads into the first non-empty buffer; void(error_code, size_t).
  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    const Read read{first_buffer<boost::asio::mutable_buffer>(buffers)};
    return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
        Operation<Read>(*this, read), token, socket_);
  }

  // Writes from the first non-empty buffer; void(error_code, size_t).
  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    const Write write{first_buffer<boost::asio::const_buffer>(buffers)};
    return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
        Operation<Write>(*this, write), token, socket_);
  }

 private:
  enum class Step { kDone, kWantRead, kWantWrite };

  // One attempt of each operation: kDone with `error` and `bytes` set, or
  // the readiness to wait for before the next attempt.
  struct Handshake {
    static constexpr bool kCountsBytes = false;
    Step operator()(TlsStream& stream, size_t& bytes, boost::system::error_code& error) const;
  };
  struct Read {
    static constexpr bool kCountsBytes = true;
    boost::asio::mutable_buffer buffer;
    Step operator()(TlsStream& stream, size_t& bytes, boost::system::error_code& error) const;
  };
  struct Write {
    static constexpr bool kCountsBytes = true;
    boost::asio::const_buffer buffer;
    Step operator()(TlsStream& stream, size_t& bytes, boost::system::error_code& error) const;
  };

  // Attempts until done, waiting on the socket in between. An operation
  // done at its first attempt completes through the executor, never inside
  // the caller's own call.
  template <typename Attempt>
  class Operation {
   public:
    Operation(TlsStream& stream, Attempt attempt) : stream_(stream), attempt_(attempt) {}

    template <typename Self>
    void operator()(Self& self, boost::system::error_code wait_error = {}) {
      if (state_ == State::kPosted) return complete(self);
      if (wait_error) {
        error_ = wait_error;
        bytes_ = 0;
        return complete(self);
      }
      const Step step = attempt_(stream_, bytes_, error_);
      if (step != Step::kDone) {
        state_ = State::kWaiting;
        stream_.socket_.async_wait(step == Step::kWantRead
                                       ? boost::asio::ip::tcp::socket::wait_read
                                       : boost::asio::ip::tcp::socket::wait_write,
                                   std::move(self));
        return;
      }
      if (state_ == State::kStarted) {
        state_ = State::kPosted;
        boost::asio::post(stream_.socket_.get_executor(), std::move(self));
        return;
      }
      complete(self);
    }

   private:
    enum class State { kStarted, kWaiting, kPosted };

    template <typename Self>
    void complete(Self& self) {
      if constexpr (Attempt::kCountsBytes) {
        self.complete(error_, bytes_);
      } else {
        self.complete(error_);
      }
    }

    TlsStream& stream_;
    Attempt attempt_;
    State state_ = State::kStarted;
    boost::system::error_code error_;
    size_t bytes_ = 0;
  };

  template <typename Buffer, typename Buffers>
  static Buffer first_buffer(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }

  TlsStream(boost::asio::ip::tcp::socket socket, SSL* ssl, std::string prefix);

  size_t prefix_left() const { return prefix_.size() - prefix_read_; }

  // What OpenSSL's answer `result` to the last call asks for.
  Step outcome(int result, boost::system::error_code& error);

  static int read_socket(BIO* bio, char* out, size_t size, size_t* read);
  static int write_socket(BIO* bio, const char* data, size_t size, size_t* written);
  static long control(BIO* bio, int command, long number, void* pointer);
  // After a failed recv or send: retried once the socket is ready, or the
  // socket's error kept for the operation.
  int socket_failed(BIO* bio, int error, bool reading);
  static BIO_METHOD* socket_method();

  boost::asio::ip::tcp::socket socket_;
  SSL* ssl_;
  std::string prefix_;
  size_t prefix_read_ = 0;
  // The socket's end or failure, as the BIO met them.
  bool end_of_stream_ = false;
  int socket_error_ = 0;
};

}  // namespace korva
