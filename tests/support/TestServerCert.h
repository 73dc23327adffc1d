// A self-signed server certificate for a DNS name and 127.0.0.1 (or for
// given names and addresses), with its
// key, as a TLS server configuration; its PEM is what a client has to
// trust (through SSL_CERT_FILE).
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>

#include "support/CertFixtures.h"

struct TestServerCert {
  explicit TestServerCert(const std::string& dns)
      : TestServerCert(std::vector<std::string>{dns}, {std::string("\x7f\x00\x00\x01", 4)}) {}
  // For several DNS names and IP addresses (raw bytes).
  TestServerCert(std::vector<std::string> dns, std::vector<std::string> ip_bytes)
      : key(MakeRsaKey()) {
    TestCertSpec spec;
    spec.dns = std::move(dns);
    spec.ip_bytes = std::move(ip_bytes);
    spec.valid_days = 36500;
    pem = MakeCertPem(spec, key.get());
    config = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    config->use_certificate(boost::asio::buffer(pem), boost::asio::ssl::context::pem);
    SSL_CTX_use_PrivateKey(config->native_handle(), key.get());
  }
  KeyPtr key;
  std::string pem;
  std::shared_ptr<boost::asio::ssl::context> config;
};
