#include "proxy/tls_server_config.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "proxy/korva_cert_provider.h"
#include "support/FakeCertManagerHost.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

namespace korva {
namespace {

namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;

struct Outcome {
  bool handshake_ok = false;
  bool h2 = false;
};

// Serves one TLS connection with `config`: handshake, then reads until the
// client closes.
class OneShotTlsServer {
 public:
  explicit OneShotTlsServer(std::shared_ptr<ssl::context> config)
      : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)),
        thread_([this, config] { Serve(*config); }) {}
  ~OneShotTlsServer() {
    if (thread_.joinable()) Wait();
  }

  std::string address() const {
    return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  // Ends the server; a client that never connected is stood in for by an
  // empty connection.
  Outcome Wait() {
    if (!accepted_) {
      tcp::socket poke(io_);
      boost::system::error_code ignored;
      poke.connect(acceptor_.local_endpoint(), ignored);
      thread_.join();
    } else {
      thread_.join();
    }
    return outcome_;
  }

 private:
  void Serve(ssl::context& config) {
    tcp::socket socket(io_);
    boost::system::error_code error;
    acceptor_.accept(socket, error);
    accepted_ = true;
    if (error) return;
    ssl::stream<tcp::socket&> tls(socket, config);
    tls.handshake(ssl::stream_base::server, error);
    outcome_.handshake_ok = !error;
    if (error) return;
    outcome_.h2 = tls_proxy::negotiated_alpn(tls.native_handle());
    char buffer[256];
    while (!error) tls.read_some(boost::asio::buffer(buffer), error);
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> accepted_{false};
  Outcome outcome_;
  std::thread thread_;
};

struct ClientRun {
  ProgramRun run;
  Outcome outcome;
};

ClientRun Connect(const std::shared_ptr<ssl::context>& config,
                  const std::vector<std::string>& options) {
  OneShotTlsServer server(config);
  std::vector<std::string> args = {"openssl", "s_client", "-connect", server.address()};
  args.insert(args.end(), options.begin(), options.end());
  ClientRun result;
  result.run = RunProgram(args);
  result.outcome = server.Wait();
  return result;
}

std::string Der(const std::string& pem) { return PemToDer(pem); }

std::string KeyDer(EVP_PKEY* key, bool pkcs8) {
  unsigned char* out = nullptr;
  int length = 0;
  if (pkcs8) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    length = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
    PKCS8_PRIV_KEY_INFO_free(info);
  } else {
    length = i2d_PrivateKey(key, &out);
  }
  std::string der(reinterpret_cast<char*>(out), length > 0 ? static_cast<size_t>(length) : 0);
  OPENSSL_free(out);
  return der;
}

// A leaf from the certificate manager's stand-in, as a connection gets it.
class TlsServerConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = std::make_shared<ModuleContext>(std::make_shared<CallbackSlot>(
        std::make_shared<ModuleCallback>(&host_, "llm-module")));
    proxy_ = std::make_unique<TlsProxy>(ModulePolicy::defaults(), nullptr);
    IoResult<CertificatePair> pair =
        KorvaCertProvider(context).get_certificate("api.example.test", std::nullopt);
    ASSERT_TRUE(pair.ok()) << pair.error().message;
    pair_ = pair.value();
    IoResult<std::shared_ptr<ssl::context>> config =
        tls_proxy::build_server_config(*proxy_, pair_);
    ASSERT_TRUE(config.ok()) << config.error().message;
    config_ = config.value();
    ca_file_ = dir_.Sub("ca.pem");
    std::ofstream(ca_file_) << host_.ca_pem();
  }

  FakeCertManagerHost host_;
  std::unique_ptr<TlsProxy> proxy_;
  CertificatePair pair_;
  std::shared_ptr<ssl::context> config_;
  TempDir dir_;
  std::string ca_file_;
};

TEST_F(TlsServerConfigTest, LeafIsVerifiedAndH2Chosen) {
  const ClientRun client =
      Connect(config_, {"-servername", "api.example.test", "-alpn", "h2", "-CAfile", ca_file_,
                        "-verify_return_error", "-verify_hostname", "api.example.test"});
  EXPECT_EQ(client.run.exit_code, 0) << client.run.output;
  EXPECT_NE(client.run.output.find("subject=CN = api.example.test"), std::string::npos);
  EXPECT_NE(client.run.output.find("issuer=CN = Korva Test CA"), std::string::npos);
  EXPECT_NE(client.run.output.find("Verify return code: 0 (ok)"), std::string::npos);
  EXPECT_NE(client.run.output.find("ALPN protocol: h2"), std::string::npos);
  EXPECT_TRUE(client.outcome.handshake_ok);
  EXPECT_TRUE(client.outcome.h2);
}

TEST_F(TlsServerConfigTest, AlpnIsChosenInTheServersOrder) {
  struct Case {
    std::vector<std::string> options;
    const char* expected_text;
    bool handshake_ok;
    bool h2;
  };
  const std::vector<Case> cases = {
      {{"-alpn", "http/1.1,h2"}, "ALPN protocol: h2", true, true},
      {{"-alpn", "http/1.1"}, "ALPN protocol: http/1.1", true, false},
      {{}, "No ALPN negotiated", true, false},
      {{"-alpn", "foo"}, "no application protocol", false, false},
      {{"-tls1_2", "-alpn", "h2"}, "New, TLSv1.2,", true, true},
      {{"-tls1_3", "-alpn", "h2"}, "New, TLSv1.3,", true, true},
      {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, "", false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = {"-servername", "api.example.test"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const ClientRun client = Connect(config_, options);
    SCOPED_TRACE(client.run.output);
    EXPECT_NE(client.run.output.find(c.expected_text), std::string::npos);
    EXPECT_EQ(client.outcome.handshake_ok, c.handshake_ok);
    EXPECT_EQ(client.outcome.h2, c.h2);
  }
}

TEST_F(TlsServerConfigTest, KeyStructuresAndRefusals) {
  KeyPtr rsa = MakeRsaKey();
  KeyPtr ec(EVP_EC_gen("P-256"));
  ASSERT_TRUE(rsa && ec);
  const std::string rsa_cert = Der(FakeCertManagerHost::MakeSigned("k.test", {"k.test"}, rsa.get(), nullptr, false));
  const std::string ec_cert = Der(FakeCertManagerHost::MakeSigned("k.test", {"k.test"}, ec.get(), nullptr, false));
  const std::vector<CertificatePair> accepted = {{rsa_cert, KeyDer(rsa.get(), true)},
                                                 {rsa_cert, KeyDer(rsa.get(), false)},
                                                 {ec_cert, KeyDer(ec.get(), false)},
                                                 {ec_cert, KeyDer(ec.get(), true)}};
  for (const CertificatePair& pair : accepted) {
    IoResult<std::shared_ptr<ssl::context>> config = tls_proxy::build_server_config(*proxy_, pair);
    ASSERT_TRUE(config.ok()) << config.error().message;
    const ClientRun client = Connect(config.value(), {"-servername", "k.test", "-alpn", "h2"});
    EXPECT_TRUE(client.outcome.handshake_ok) << client.run.output;
  }

  const IoResult<std::shared_ptr<ssl::context>> empty =
      tls_proxy::build_server_config(*proxy_, {rsa_cert, ""});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message.rfind("Failed to parse private key: ", 0), 0u);
  EXPECT_TRUE(empty.error().message.ends_with(". Key length: 0 bytes")) << empty.error().message;
  EXPECT_EQ(empty.error().kind, std::errc::invalid_argument);

  const IoResult<std::shared_ptr<ssl::context>> mismatch =
      tls_proxy::build_server_config(*proxy_, {pair_.cert_der, KeyDer(rsa.get(), false)});
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message.rfind("Failed to create TLS config: ", 0), 0u)
      << mismatch.error().message;

  const IoResult<std::shared_ptr<ssl::context>> no_cert =
      tls_proxy::build_server_config(*proxy_, {"", KeyDer(rsa.get(), false)});
  ASSERT_FALSE(no_cert.ok());
  EXPECT_EQ(no_cert.error().message.rfind("Failed to create TLS config: ", 0), 0u);
}

}  // namespace
}  // namespace korva
