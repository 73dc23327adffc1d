// A certificate provider for the leaf cache's tests: it records the names
// it is asked for, holds its callers while its gate is closed, and answers
// "<name>#<request number>" as the certificate (or a set answer), failing
// for "fail.test".
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proxy/cert_provider.h"

class GateCertProvider final : public korva::CertProvider {
 public:
  class Gate {
   public:
    void Close() { Set(false); }
    void Open() { Set(true); }
    void Answer(const std::string& name, std::string cert_der, std::string key_der = "key") {
      std::lock_guard<std::mutex> lock(mutex_);
      answers_[name] = {std::move(cert_der), std::move(key_der)};
    }
    std::vector<std::string> Requests() {
      std::lock_guard<std::mutex> lock(mutex_);
      return requests_;
    }
    // Waits (at most 10 s) until `count` requests have come.
    bool AwaitRequests(size_t count) {
      std::unique_lock<std::mutex> lock(mutex_);
      return changed_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return requests_.size() >= count; });
    }
    korva::IoResult<korva::CertificatePair> Pass(const std::string& name) {
      std::unique_lock<std::mutex> lock(mutex_);
      requests_.push_back(name);
      const std::string number = std::to_string(requests_.size());
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
      if (name == "fail.test") return korva::IoError::other("PostSyncCommand failed");
      const auto answer = answers_.find(name);
      if (answer != answers_.end()) return answer->second;
      return korva::CertificatePair{name + "#" + number, "key"};
    }

   private:
    void Set(bool open) {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = open;
      changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    std::map<std::string, korva::CertificatePair> answers_;
    bool open_ = true;
  };

  explicit GateCertProvider(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  korva::IoResult<korva::korva_cert::RootCa> init_root_ca() override {
    return korva::korva_cert::RootCa{};
  }
  korva::IoResult<korva::CertificatePair> get_certificate(
      std::string_view host, const std::optional<boost::asio::ip::address>&) override {
    return gate_->Pass(std::string(host));
  }
  std::unique_ptr<korva::CertProvider> clone_box() const override {
    return std::make_unique<GateCertProvider>(gate_);
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// The DER of a self-signed certificate valid from `from_days` to `to_days`
// days from now.
inline std::string CertificateDer(long from_days, long to_days) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_gmtime_adj(X509_getm_notBefore(cert), from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), to_days * 86400);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  unsigned char* data = nullptr;
  const int length = i2d_X509(cert, &data);
  std::string der(reinterpret_cast<char*>(data), length > 0 ? static_cast<size_t>(length) : 0);
  OPENSSL_free(data);
  X509_free(cert);
  EVP_PKEY_free(key);
  return der;
}
