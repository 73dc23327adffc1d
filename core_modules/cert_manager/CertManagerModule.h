// The certificate service of the agent: 28 commands through which other
// modules have CSRs made (the new private key stays here until its
// certificate is installed), install, query and delete client certificates
// in the system certificate store and the local store, install root CAs and
// CRLs, sign data with a certificate's key, and obtain the local root CA,
// certificates it signs and the local PKCS#12 stores.
//
// Every installed certificate, root CA and CRL is recorded by fingerprint in
// the certificate settings ("*global*" for machine-wide items, else the
// session user's name). A command carrying a CertQueryRequest addresses the
// local store when its source is LOCAL_FILE and the system store otherwise;
// isSystem selects the machine's stores instead of the session user's.
//
// Answers carry the command's name (some successful `_USER` answers the
// plain name) and error code 0 done, 1 failed, 4 unknown command; the local
// CA commands answer their own result codes. No policy key is read and no
// event is handled. All commands run on the module's worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CertCommandSenders.h"
#include "CertLocalManager.h"
#include "CertSettingManager.h"
#include "base/ModuleBase.h"
#include "security/cert/CertStoreAdapter.h"

namespace korva {

class CertManagerModule : public ModuleBase {
 public:
  bool per_user() const { return per_user_; }

 protected:
  explicit CertManagerModule(bool per_user = false);
  ~CertManagerModule();

  int32_t OnInit(const char* policy) override;
  void OnRun() override {}
  void OnStop() override {}
  int32_t OnUnload() override { return 0; }
  int32_t HandlePolicy(KoObjectPtr<IKoPayload>& payload) override;
  KoObjectPtr<KoPayload> HandleCommand(const char* source,
                                       KoObjectPtr<IKoPayload>& request) override;
  int32_t HandleEvent(const char*, KoObjectPtr<IKoPayload>&) override { return 0; }

 private:
  // What a command handler gives back: its result, the answer's data and,
  // when it differs from the name received, the answer's name.
  struct Reply {
    int32_t code = 1;
    std::string data;
    std::string name;
  };
  using Handler = Reply (CertManagerModule::*)(const std::string& name, const std::string& data);

  static Handler HandlerOf(const std::string& name);
  int32_t ApplyPolicy(const std::string& policy);
  korva::sdk::CertStoreAdapter* GetCertStore(int source);
  // "*global*" for machine-wide items, else the session user's name.
  static std::string SettingScope(bool machine);
  void WipePendingKey();
  bool InstallRootCa(const std::string& pem);
  // Whether the global settings list the CA of `pem`.
  bool RootCaRecorded(const std::string& pem);
  // Whether the system trust holds the CA of `pem`.
  static bool RootCaTrusted(const std::string& pem);
  // Says which trust folder holds the root CA of `path` and, when it is not
  // the machine's, how a test client trusts it.
  static void LogWhereTheRootCaIsTrusted(const std::string& path);

  Reply GenerateCsr(const std::string& name, const std::string& data);
  Reply InstallClientCert(const std::string& name, const std::string& data);
  Reply DeleteClientCert(const std::string& name, const std::string& data);
  Reply SignBlob(const std::string& name, const std::string& data);
  Reply QueryClientCert(const std::string& name, const std::string& data);
  Reply InstallRootCaCommand(const std::string& name, const std::string& data);
  Reply InstallRootCaCrl(const std::string& name, const std::string& data);
  Reply DeleteCa(const std::string& name, const std::string& data);
  Reply QueryFingerprint(const std::string& name, const std::string& data);
  Reply QuerySerials(const std::string& name, const std::string& data);
  Reply DeleteByFingerprint(const std::string& name, const std::string& data);
  Reply QueryTimes(const std::string& name, const std::string& data);
  Reply QueryLocalPkcs12(const std::string& name, const std::string& data);
  Reply UpdateLocalPkcs12Pwd(const std::string& name, const std::string& data);
  Reply DeleteLocalPkcs12(const std::string& name, const std::string& data);
  Reply GenerateRootCa(const std::string& name, const std::string& data);
  Reply GenerateSignedCert(const std::string& name, const std::string& data);

  const bool per_user_;
  // DER private key of the newest CSR; wiped whenever it is replaced.
  std::vector<uint8_t> m_pendingKey;
  std::unique_ptr<korva::sdk::CertStoreAdapter> m_certStore;
  CertLocalManager& m_localStore;
  std::unique_ptr<CertSettingManager> m_certSetting;
  CertCommandSenders m_senders;
};

// The variant that the host loads into a user's process; it behaves alike.
class CertManagerModuleUser : public CertManagerModule {
 protected:
  CertManagerModuleUser() : CertManagerModule(true) {}
  ~CertManagerModuleUser() = default;
};

}  // namespace korva
