// A module host that answers the certificate requests of the AI-traffic
// module as the certificate manager module does: a leaf for
// "CORE_CMD_GENERATE_SIGNED_CERT" signed by a test CA made here (RSA-2048,
// 30 days, the key's DER as PKCS#1), messages read and written with the
// generated CertManagerPB classes. It records every command it is sent.
#pragma once

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoPayload.h"
#include "korva_cert_manager.pb.h"
#include "support/CertFixtures.h"

class FakeCertManagerHost : public korva::IKoModuleCallback {
 public:
  struct Command {
    std::string source;
    std::string name;
    std::string data;
    bool sync;
  };
  enum class Mode { kIssue, kNoAnswer, kFail, kRaw };

  FakeCertManagerHost() : ca_key_(MakeRsaKey()) {
    ca_ = MakeSigned("Korva Test CA", {}, ca_key_.get(), nullptr, true);
  }

  void AddRef() override {}
  void Release() override {}
  korva::IKoPayload* PostSyncCommand(const char* source, korva::IKoPayload* request,
                                     int32_t* result, int32_t) override {
    const std::string name = request->GetMsgId();
    const std::string data(request->GetData(), request->GetDataLength());
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back({source, name, data, true});
    if (mode_ == Mode::kNoAnswer) {
      *result = 2;
      return nullptr;
    }
    if (mode_ == Mode::kRaw) return Answer(name, raw_answer_, 0, result);
    CertManagerPB::GenerateSignedCertResponse response;
    CertManagerPB::GenerateSignedCertRequest parsed;
    if (name != "CORE_CMD_GENERATE_SIGNED_CERT" ||
        !parsed.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
      *result = 1;
      return nullptr;
    }
    if (mode_ == Mode::kFail || parsed.cn().empty()) {
      response.set_result(-1);
      response.set_message("generate signed cert failed");
    } else {
      Issue(parsed, response);
    }
    return Answer(name, response.SerializeAsString(), response.result(), result);
  }
  void PostCommand(const char* source, korva::IKoPayload* payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back({source, payload->GetMsgId(),
                         std::string(payload->GetData(), payload->GetDataLength()), false});
  }
  void PostEvent(const char*, korva::IKoPayload*) override {}
  void PostPolicy(const char*, korva::IKoPayload*) override {}
  void PostLog(const char* text, int32_t level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::to_string(level) + " " + text);
  }

  void SetMode(Mode mode, std::string raw_answer = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    raw_answer_ = std::move(raw_answer);
  }
  std::vector<Command> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  const std::string& ca_pem() const { return ca_; }

  // A certificate with common name `cn` and the DNS names `dns` for `key`,
  // signed by `issuer_key` (self-signed when null, then as a CA).
  static std::string MakeSigned(const std::string& cn, const std::vector<std::string>& dns,
                                EVP_PKEY* key, const std::string* issuer_pem, bool ca,
                                EVP_PKEY* issuer_key = nullptr) {
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    BIGNUM* serial = BN_new();
    BN_rand(serial, 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), ca ? 3650L * 86400 : 30L * 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    CertPtr issuer = issuer_pem != nullptr ? LoadCert(*issuer_pem) : nullptr;
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer.get()) : name);
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
    std::string san;
    for (const std::string& entry : dns) san += (san.empty() ? "DNS:" : ",DNS:") + entry;
    const std::vector<std::pair<int, std::string>> extensions = {
        {NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE"},
        {NID_subject_alt_name, san}};
    for (const auto& [nid, value] : extensions) {
      if (value.empty()) continue;
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
      X509_add_ext(cert.get(), ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
    return CertToPem(cert.get());
  }

 private:
  void Issue(const CertManagerPB::GenerateSignedCertRequest& request,
             CertManagerPB::GenerateSignedCertResponse& response) {
    KeyPtr key = MakeRsaKey();
    const std::vector<std::string> dns(request.sanentries().begin(), request.sanentries().end());
    const std::string pem = MakeSigned(request.cn(), dns, key.get(), &ca_, false, ca_key_.get());
    const std::vector<unsigned char> key_der = RsaKeyPkcs1Der(key.get());
    response.set_result(0);
    response.set_certpem(pem);
    response.set_certder(PemToDer(pem));
    response.set_keyder(std::string(key_der.begin(), key_der.end()));
  }
  static korva::IKoPayload* Answer(const std::string& name, const std::string& data,
                                   int32_t code, int32_t* result) {
    korva::KoPayload* answer = korva::KoPayload::Create();
    answer->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
    answer->SetErrorCode(code);
    *result = code;
    return answer;
  }

  mutable std::mutex mutex_;
  KeyPtr ca_key_;
  std::string ca_;
  Mode mode_ = Mode::kIssue;
  std::string raw_answer_;
  std::vector<Command> commands_;
  std::vector<std::string> lines_;
};
