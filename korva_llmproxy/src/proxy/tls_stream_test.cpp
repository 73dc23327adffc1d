#include "proxy/tls_stream.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/TestServerCert.h"

namespace korva {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// A client and a server TlsStream over one loopback connection, both on
// the test's single-threaded context. The server is given the first bytes
// of the ClientHello as its prefix, read off the socket beforehand, as the
// proxy does.
class TlsStreamTest : public ::testing::Test {
 protected:
  TlsStreamTest() : client_config_(asio::ssl::context::tls_client) {
    X509_STORE_add_cert(SSL_CTX_get_cert_store(client_config_.native_handle()),
                        PemCert(cert_.pem).get());
    client_config_.set_verify_mode(asio::ssl::verify_peer);
  }

  // Connects and runs both handshakes; the client expects `name`. The
  // errors are the handshakes' own.
  void Connect(const std::string& name, error_code& client_error, error_code& server_error) {
    tcp::acceptor acceptor(io_, {asio::ip::address_v4::loopback(), 0});
    tcp::socket client_socket(io_);
    client_socket.connect(acceptor.local_endpoint());
    tcp::socket server_socket = acceptor.accept();
    client_ = std::move(TlsStream::create(std::move(client_socket),
                                          client_config_.native_handle(), TlsStream::Side::kClient)
                            .value());
    SSL_set_tlsext_host_name(client_->native_handle(), name.c_str());
    SSL_set1_host(client_->native_handle(), name.c_str());
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          co_await client_->async_handshake(
              asio::redirect_error(asio::use_awaitable, client_error));
        },
        asio::detached);
    asio::co_spawn(
        io_,
        [&, socket = std::move(server_socket)]() mutable -> asio::awaitable<void> {
          std::string prefix(7, '\0');
          co_await asio::async_read(socket, asio::buffer(prefix), asio::use_awaitable);
          server_ = std::move(TlsStream::create(std::move(socket), cert_.config->native_handle(),
                                                TlsStream::Side::kServer, std::move(prefix))
                                  .value());
          co_await server_->async_handshake(
              asio::redirect_error(asio::use_awaitable, server_error));
        },
        asio::detached);
    io_.run();
    io_.restart();
  }

  void Connect() {
    error_code client_error, server_error;
    Connect("localhost", client_error, server_error);
    ASSERT_FALSE(client_error) << client_error.message();
    ASSERT_FALSE(server_error) << server_error.message();
  }

  // What one read of the server's ends with; `meanwhile` runs once the read
  // waits.
  error_code ServerReadEnd(const std::function<void()>& meanwhile) {
    error_code error;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          char byte;
          co_await server_->async_read_some(asio::buffer(&byte, 1),
                                            asio::redirect_error(asio::use_awaitable, error));
        },
        asio::detached);
    asio::post(io_, meanwhile);
    io_.run();
    io_.restart();
    return error;
  }

  static std::unique_ptr<X509, decltype(&X509_free)> PemCert(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return {cert, X509_free};
  }

  const TestServerCert cert_{"localhost"};
  asio::ssl::context client_config_;
  asio::io_context io_;
  std::unique_ptr<TlsStream> client_;
  std::unique_ptr<TlsStream> server_;
};

// Both sides send 4 MiB at once while reading the other's: more than the
// sockets hold, so writes wait for room and reads for data, in turn.
TEST_F(TlsStreamTest, BothSidesCarryMegabytesEachWayAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::string from_client(4 << 20, '\0'), from_server(4 << 20, '\0');
  for (size_t i = 0; i < from_client.size(); ++i) {
    from_client[i] = static_cast<char>(i * 7);
    from_server[i] = static_cast<char>(i * 13 + 1);
  }
  std::string at_server(from_client.size(), '\0'), at_client(from_server.size(), '\0');
  int finished = 0;
  auto done = [&](std::exception_ptr failure, size_t) {
    EXPECT_FALSE(failure);
    ++finished;
  };
  asio::co_spawn(io_, asio::async_write(*client_, asio::buffer(from_client), asio::use_awaitable),
                 done);
  asio::co_spawn(io_, asio::async_write(*server_, asio::buffer(from_server), asio::use_awaitable),
                 done);
  asio::co_spawn(io_, asio::async_read(*server_, asio::buffer(at_server), asio::use_awaitable),
                 done);
  asio::co_spawn(io_, asio::async_read(*client_, asio::buffer(at_client), asio::use_awaitable),
                 done);
  io_.run();
  EXPECT_EQ(finished, 4);
  EXPECT_TRUE(at_server == from_client);
  EXPECT_TRUE(at_client == from_server);
}

// The ends a reader sees, with the errors Asio's ssl::stream gives.
TEST_F(TlsStreamTest, TheEndOfAStreamIsToldApart) {
  struct Case {
    const char* what;
    bool close_notify;
    bool close_here;
    error_code expected;
  };
  const Case cases[] = {
      {"peer sent close_notify", true, false, asio::error::eof},
      {"peer closed without it", false, false, asio::ssl::error::stream_truncated},
      {"own socket closed while waiting", false, true, asio::error::operation_aborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Connect());
    if (c.close_notify) {
      EXPECT_EQ(SSL_shutdown(client_->native_handle()), 0);
    }
    const error_code end = ServerReadEnd([&] {
      if (c.close_here) {
        server_->socket().close();
      } else {
        // A FIN: a close would reset the connection, the server's session
        // tickets being still unread.
        client_->socket().shutdown(tcp::socket::shutdown_send);
      }
    });
    EXPECT_EQ(end, c.expected) << end.message();
  }
}

TEST_F(TlsStreamTest, AServerWithoutTheExpectedNameFailsTheHandshake) {
  error_code client_error, server_error;
  Connect("other.example", client_error, server_error);
  EXPECT_NE(client_error.message().find("certificate verify failed"), std::string::npos)
      << client_error.message();
  EXPECT_TRUE(server_error);
}

}  // namespace
}  // namespace korva
