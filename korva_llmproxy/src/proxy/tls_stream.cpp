#include "proxy/tls_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace korva {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// The BIO method, made once and freed when the library goes.
class SocketMethod {
 public:
  SocketMethod(int (*read)(BIO*, char*, size_t, size_t*),
               int (*write)(BIO*, const char*, size_t, size_t*),
               long (*control)(BIO*, int, long, void*))
      : method_(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korva socket")) {
    if (!method_) return;
    BIO_meth_set_read_ex(method_, read);
    BIO_meth_set_write_ex(method_, write);
    BIO_meth_set_ctrl(method_, control);
  }
  ~SocketMethod() { BIO_meth_free(method_); }
  SocketMethod(const SocketMethod&) = delete;
  SocketMethod& operator=(const SocketMethod&) = delete;

  BIO_METHOD* get() const { return method_; }

 private:
  BIO_METHOD* method_;
};

std::string openssl_failure(const char* what) {
  return std::string(what) + ": " +
         error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()).message();
}

}  // namespace

IoResult<std::unique_ptr<TlsStream>> TlsStream::create(asio::ip::tcp::socket socket,
                                                      SSL_CTX* context, Side side,
                                                      std::string prefix) {
  ERR_clear_error();
  SSL* ssl = SSL_new(context);
  if (!ssl) return IoError::other(openssl_failure("cannot start TLS"));
  BIO* bio = socket_method() ? BIO_new(socket_method()) : nullptr;
  if (!bio) {
    SSL_free(ssl);
    return IoError::other(openssl_failure("cannot start TLS"));
  }
  std::unique_ptr<TlsStream> stream(new TlsStream(std::move(socket), ssl, std::move(prefix)));
  BIO_set_data(bio, stream.get());
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  // Partial writes as a socket's; the buffers go back while a connection
  // idles; one recv takes what has come, not a record header and then its
  // body.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                        SSL_MODE_RELEASE_BUFFERS);
  SSL_set_read_ahead(ssl, 1);
  if (side == Side::kServer) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
  }
  return stream;
}

TlsStream::TlsStream(asio::ip::tcp::socket socket, SSL* ssl, std::string prefix)
    : socket_(std::move(socket)), ssl_(ssl), prefix_(std::move(prefix)) {}

TlsStream::~TlsStream() { SSL_free(ssl_); }

error_code TlsStream::move_to(const executor_type& executor) {
  error_code error;
  const auto protocol = socket_.local_endpoint(error).protocol();
  if (!error) {
    const auto handle = socket_.release(error);
    if (!error) {
      asio::ip::tcp::socket moved(executor);
      moved.assign(protocol, handle, error);
      if (error) {
        ::close(handle);
        return error;
      }
      socket_ = std::move(moved);
      return {};
    }
  }
  error_code ignored;
  socket_.close(ignored);
  return error;
}

TlsStream::Step TlsStream::Handshake::operator()(TlsStream& stream, size_t& bytes,
                                                 error_code& error) const {
  bytes = 0;
  ERR_clear_error();
  return stream.outcome(SSL_do_handshake(stream.ssl_), error);
}

TlsStream::Step TlsStream::Read::operator()(TlsStream& stream, size_t& bytes,
                                            error_code& error) const {
  bytes = 0;
  error = {};
  if (buffer.size() == 0) return Step::kDone;
  ERR_clear_error();
  const int result = SSL_read_ex(stream.ssl_, buffer.data(), buffer.size(), &bytes);
  return result == 1 ? Step::kDone : stream.outcome(result, error);
}

TlsStream::Step TlsStream::Write::operator()(TlsStream& stream, size_t& bytes,
                                             error_code& error) const {
  bytes = 0;
  error = {};
  if (buffer.size() == 0) return Step::kDone;
  ERR_clear_error();
  const int result = SSL_write_ex(stream.ssl_, buffer.data(), buffer.size(), &bytes);
  return result == 1 ? Step::kDone : stream.outcome(result, error);
}

// The errors are those Asio's ssl::stream gives, which callers and logs
// know: the end without close_notify is "stream truncated", a socket
// failure its own system error.
TlsStream::Step TlsStream::outcome(int result, error_code& error) {
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_NONE:
      error = {};
      return Step::kDone;
    case SSL_ERROR_WANT_READ:
      return Step::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Step::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      error = asio::error::eof;
      return Step::kDone;
    case SSL_ERROR_SYSCALL:
      if (socket_error_ != 0) {
        error = error_code(socket_error_, boost::system::system_category());
      } else if (end_of_stream_) {
        error = asio::ssl::error::stream_truncated;
      } else {
        error = asio::ssl::error::unspecified_system_error;
      }
      return Step::kDone;
    case SSL_ERROR_SSL: {
      const unsigned long code = ERR_get_error();
      if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        error = asio::ssl::error::stream_truncated;
      } else {
        error = error_code(static_cast<int>(code), asio::error::get_ssl_category());
      }
      return Step::kDone;
    }
    default:
      error = asio::ssl::error::unexpected_result;
      return Step::kDone;
  }
}

int TlsStream::read_socket(BIO* bio, char* out, size_t size, size_t* read) {
  auto& stream = *static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (stream.prefix_left() > 0) {
    const size_t count = std::min(size, stream.prefix_left());
    std::memcpy(out, stream.prefix_.data() + stream.prefix_read_, count);
    stream.prefix_read_ += count;
    if (stream.prefix_left() == 0) {
      std::string().swap(stream.prefix_);
      stream.prefix_read_ = 0;
    }
    *read = count;
    return 1;
  }
  for (;;) {
    const ssize_t count = ::recv(stream.socket_.native_handle(), out, size, MSG_DONTWAIT);
    if (count > 0) {
      *read = static_cast<size_t>(count);
      return 1;
    }
    if (count == 0) {
      stream.end_of_stream_ = true;
      return 0;
    }
    if (errno == EINTR) continue;
    return stream.socket_failed(bio, errno, /*reading=*/true);
  }
}

int TlsStream::write_socket(BIO* bio, const char* data, size_t size, size_t* written) {
  auto& stream = *static_cast<TlsStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t count =
        ::send(stream.socket_.native_handle(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count >= 0) {
      *written = static_cast<size_t>(count);
      return 1;
    }
    if (errno == EINTR) continue;
    return stream.socket_failed(bio, errno, /*reading=*/false);
  }
}

int TlsStream::socket_failed(BIO* bio, int error, bool reading) {
  if (error == EAGAIN || error == EWOULDBLOCK) {
    if (reading) {
      BIO_set_retry_read(bio);
    } else {
      BIO_set_retry_write(bio);
    }
  } else {
    socket_error_ = error;
  }
  return 0;
}

long TlsStream::control(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return static_cast<TlsStream*>(BIO_get_data(bio))->end_of_stream_ ? 1 : 0;
    default:
      return 0;
  }
}

BIO_METHOD* TlsStream::socket_method() {
  static const SocketMethod method(read_socket, write_socket, control);
  return method.get();
}

}  // namespace korva
