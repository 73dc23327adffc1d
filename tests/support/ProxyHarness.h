// The AI-traffic proxy serving on a free port of 127.0.0.1, for component
// tests and benchmarks: an accept loop hands connections in turn to four
// single-threaded runtimes, which run the module's connection serving, with a
// certificate provider that signs leaves with a test CA and records what it
// was asked for. Log lines go to a recording host callback, or to the host
// given.
#pragma once

// Boost 1.74's awaitable.hpp needs <utility> first.
#include <utility>

#include <openssl/x509.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "korva/callback_slot.h"
#include "proxy/cert_provider.h"
#include "proxy/leaf_cache.h"
#include "proxy/proxy_connection.h"
#include "security/cert/CertUtils.h"
#include "support/PemFixtures.h"
#include "support/RecordingHostCallback.h"

// A CA made for the test, and the leaves it signs.
class TestCa {
 public:
  TestCa() { CertUtils::GenerateSelfSignedCert(cert_, key_, "Korva Test CA", 30, 2048); }

  std::string pem() const { return CertToPem(cert_.get()); }
  // DER certificate and key for `host`, with `ip` as a second name.
  korva::CertificatePair Leaf(const std::string& host, const std::optional<std::string>& ip) const {
    std::vector<std::string> names = {host};
    if (ip && *ip != host) names.push_back(*ip);
    CertUtils::X509Ptr cert;
    CertUtils::PKeyPtr key;
    CertUtils::GenerateSignedCert(cert, key, cert_.get(), key_.get(), host, names, 30, 2048);
    return {Der(i2d_X509, cert.get()), Der(i2d_PrivateKey, key.get())};
  }

 private:
  template <typename Encode, typename Object>
  static std::string Der(Encode encode, Object* object) {
    unsigned char* data = nullptr;
    const int length = encode(object, &data);
    std::string der(reinterpret_cast<char*>(data), length > 0 ? static_cast<size_t>(length) : 0);
    OPENSSL_free(data);
    return der;
  }

  CertUtils::X509Ptr cert_;
  CertUtils::PKeyPtr key_;
};

class TestCaCertProvider final : public korva::CertProvider {
 public:
  struct Request {
    std::string host;
    std::optional<std::string> ip;
  };
  struct State {
    std::mutex mutex;
    std::vector<Request> requests;
    std::map<std::string, korva::CertificatePair> leaves;
  };

  TestCaCertProvider(std::shared_ptr<const TestCa> ca, std::shared_ptr<State> state)
      : ca_(std::move(ca)), state_(std::move(state)) {}

  korva::IoResult<korva::korva_cert::RootCa> init_root_ca() override {
    return korva::IoError::other("no root CA in tests");
  }
  // Every request is recorded; a leaf is made once for each name and
  // address, as the certificate manager keeps the leaves it made.
  korva::IoResult<korva::CertificatePair> get_certificate(
      std::string_view host, const std::optional<boost::asio::ip::address>& ip) override {
    const std::optional<std::string> ip_text = ip ? std::optional(ip->to_string()) : std::nullopt;
    const std::string key = std::string(host) + "|" + ip_text.value_or("");
    {
      std::lock_guard lock(state_->mutex);
      state_->requests.push_back({std::string(host), ip_text});
      if (auto found = state_->leaves.find(key); found != state_->leaves.end()) {
        return found->second;
      }
    }
    korva::CertificatePair leaf = ca_->Leaf(std::string(host), ip_text);
    std::lock_guard lock(state_->mutex);
    state_->leaves.emplace(key, leaf);
    return leaf;
  }
  std::unique_ptr<korva::CertProvider> clone_box() const override {
    return std::make_unique<TestCaCertProvider>(ca_, state_);
  }

 private:
  std::shared_ptr<const TestCa> ca_;
  std::shared_ptr<State> state_;
};

// `policy` with what component tests need of it: their clients, aimed at
// the proxy by hand from this test's account, are served, and their
// upstreams on 127.0.0.1 and ::1 may be reached by name.
inline korva::ModulePolicy WithTestClients(korva::ModulePolicy policy) {
  policy.proxy.hand_aimed.enabled = true;
  policy.proxy.hand_aimed.uids = {static_cast<uint32_t>(geteuid())};
  policy.proxy.local_destinations = {"127.0.0.0/8", "::1"};
  return policy;
}

class ProxyHarness {
 public:
  // `runtimes` single-threaded runtimes take the connections in turn.
  explicit ProxyHarness(korva::ModulePolicy policy = korva::ModulePolicy(),
                        korva::IKoModuleCallback* host = nullptr, int runtimes = 4)
      : callback_(std::make_shared<korva::CallbackSlot>(
            std::make_shared<korva::ModuleCallback>(host ? host : &host_, "m"))),
        runtimes_(static_cast<size_t>(runtimes)),
        acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    auto services = std::make_shared<korva::ProxyServices>();
    services->policy = std::make_shared<const korva::ModulePolicy>(std::move(policy));
    services->callback = callback_;
    services->module_id = "m";
    services->leaf_cache = std::make_shared<korva::LeafCache>(
        std::make_unique<TestCaCertProvider>(ca_, requests_), blocking_.get_executor(),
        korva::LeafCache::Limits{});
    services->port = acceptor_.local_endpoint().port();
    services->blocking = blocking_.get_executor();
    // Reads SSL_CERT_FILE / SSL_CERT_DIR now, as the module does at start.
    services->upstream_tls = korva::UpstreamTlsContexts::load();
    // The connections share their HTTP/2 upstream sessions, as the module's do.
    services->h2_sessions = std::make_shared<korva::H2SessionPool>();
    boost::asio::co_spawn(io_, Accept(std::move(services)), boost::asio::detached);
    threads_.emplace_back([this] { io_.run(); });
    for (Runtime& runtime : runtimes_) threads_.emplace_back([&runtime] { runtime.io.run(); });
  }
  ~ProxyHarness() {
    io_.stop();
    for (Runtime& runtime : runtimes_) runtime.io.stop();
    for (std::thread& thread : threads_) thread.join();
    blocking_.join();
  }
  ProxyHarness(const ProxyHarness&) = delete;
  ProxyHarness& operator=(const ProxyHarness&) = delete;

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string ca_pem() const { return ca_->pem(); }
  RecordingHostCallback& host() { return host_; }
  std::vector<TestCaCertProvider::Request> cert_requests() const {
    std::lock_guard lock(requests_->mutex);
    return requests_->requests;
  }

 private:
  boost::asio::awaitable<void> Accept(std::shared_ptr<const korva::ProxyServices> services) {
    for (;;) {
      boost::system::error_code error;
      Runtime& runtime = runtimes_[next_runtime_++ % runtimes_.size()];
      boost::asio::ip::tcp::socket socket = co_await acceptor_.async_accept(
          runtime.io, boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (error) co_return;
      const auto executor = socket.get_executor();
      boost::asio::co_spawn(executor, korva::proxy_connection::serve(std::move(socket), services),
                            boost::asio::detached);
    }
  }

  RecordingHostCallback host_;
  std::shared_ptr<korva::CallbackSlot> callback_;
  std::shared_ptr<const TestCa> ca_ = std::make_shared<const TestCa>();
  std::shared_ptr<TestCaCertProvider::State> requests_ =
      std::make_shared<TestCaCertProvider::State>();
  struct Runtime {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        io.get_executor()};
  };

  // Destroyed in reverse: the accept loop left on io_ holds a socket of a
  // runtime, and the connections on the runtimes hold executors of
  // blocking_, so io_ goes first and blocking_ last.
  boost::asio::thread_pool blocking_{2};
  std::vector<Runtime> runtimes_;
  boost::asio::io_context io_;
  size_t next_runtime_ = 0;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};
