#include "proxy/tls_server_config.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace korva::tls_proxy {
namespace {

using boost::asio::ssl::context;

constexpr std::string_view kAlpnPreference[] = {"h2", "http/1.1"};

// The text of the newest error on OpenSSL's queue, which it then empties.
std::string openssl_error_text(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// Walks our preference list and takes the first protocol the client
// offered, so the server's order decides.
int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length,
                const unsigned char* offered, unsigned int offered_length, void*) {
  for (std::string_view wanted : kAlpnPreference) {
    for (unsigned int pos = 0; pos < offered_length;) {
      const unsigned int length = offered[pos];
      if (length > offered_length - pos - 1) break;
      const std::string_view name(reinterpret_cast<const char*>(offered + pos + 1), length);
      if (name == wanted) {
        *out = offered + pos + 1;
        *out_length = static_cast<unsigned char>(length);
        return SSL_TLSEXT_ERR_OK;
      }
      pos += 1 + length;
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};

}  // namespace

IoResult<std::shared_ptr<context>> build_server_config(const TlsProxy&,
                                                        const CertificatePair& pair) {
  return server_config_of(pair);
}

IoResult<std::shared_ptr<context>> server_config_of(const CertificatePair& pair) {
  if (pair.server_config) return pair.server_config;
  ERR_clear_error();
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(pair.key_der.data());
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      d2i_AutoPrivateKey(nullptr, &key_bytes, static_cast<long>(pair.key_der.size())));
  if (!key) {
    return IoError::invalid_data("Failed to parse private key: " +
                                 openssl_error_text("unrecognised key structure") +
                                 ". Key length: " + std::to_string(pair.key_der.size()) +
                                 " bytes");
  }
  auto config = std::make_shared<context>(context::tls_server);
  SSL_CTX* ctx = config->native_handle();
  const auto* cert_bytes = reinterpret_cast<const unsigned char*>(pair.cert_der.data());
  std::unique_ptr<X509, CertFree> cert(
      d2i_X509(nullptr, &cert_bytes, static_cast<long>(pair.cert_der.size())));
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || !cert ||
      SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return IoError::invalid_data("Failed to create TLS config: " +
                                 openssl_error_text("certificate and key not accepted"));
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_alpn_select_cb(ctx, select_alpn, nullptr);
  return config;
}

bool negotiated_alpn(const SSL* ssl) {
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &protocol, &length);
  return length == 2 && protocol[0] == 'h' && protocol[1] == '2';
}

}  // namespace korva::tls_proxy
