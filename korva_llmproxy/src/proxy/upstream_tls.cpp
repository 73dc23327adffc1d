#include "proxy/upstream_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "proxy/upstream_sessions.h"

namespace korva::upstream_tls {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

std::string last_openssl_error(const char* what) {
  char text[256] = {0};
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  return std::string(what) + ": " + text;
}

// SNI, the name or address the certificate must carry and the session kept
// for the server, before the handshake.
IoResult<bool> expect_server(SSL* native, const std::string& host, uint16_t port) {
  resume_session(native, host + ":" + std::to_string(port));
  boost::system::error_code not_ip;
  boost::asio::ip::make_address(host, not_ip);
  if (!not_ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str()) != 1) {
      return IoError::invalid_data("invalid upstream address " + host);
    }
    return true;
  }
  if (SSL_set_tlsext_host_name(native, host.c_str()) != 1 ||
      SSL_set1_host(native, host.c_str()) != 1) {
    return IoError::invalid_data("invalid upstream name " + host);
  }
  return true;
}

}  // namespace

IoResult<std::shared_ptr<X509_STORE>> system_trust_store() {
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!store || X509_STORE_set_default_paths(store.get()) != 1) {
    return IoError::other(last_openssl_error("cannot load the system trust store"));
  }
  return store;
}

IoResult<std::shared_ptr<ssl::context>> client_config(const std::vector<std::string>& alpn,
                                                      X509_STORE& trust) {
  auto config = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* native = config->native_handle();
  SSL_CTX_set1_cert_store(native, &trust);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  if (!keep_sessions(native)) return IoError::other(last_openssl_error("cannot keep sessions"));
  if (!alpn.empty()) {
    std::string wire;
    for (const std::string& protocol : alpn) {
      wire.push_back(static_cast<char>(protocol.size()));
      wire += protocol;
    }
    if (SSL_CTX_set_alpn_protos(native, reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned>(wire.size())) != 0) {
      return IoError::other(last_openssl_error("cannot set ALPN"));
    }
  }
  return config;
}

asio::awaitable<IoResult<std::unique_ptr<TlsStream>>> handshake(asio::ip::tcp::socket socket,
                                                               SSL_CTX* config,
                                                               const std::string& host,
                                                               uint16_t port) {
  IoResult<std::unique_ptr<TlsStream>> created =
      TlsStream::create(std::move(socket), config, TlsStream::Side::kClient);
  if (!created.ok()) co_return created.error();
  std::unique_ptr<TlsStream> stream = std::move(created.value());
  IoResult<bool> expected = expect_server(stream->native_handle(), host, port);
  if (!expected.ok()) co_return expected.error();
  boost::system::error_code error;
  co_await stream->async_handshake(asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return IoError{error, "tls handshake with " + host + " failed: " + error.message()};
  co_return stream;
}

}  // namespace korva::upstream_tls
