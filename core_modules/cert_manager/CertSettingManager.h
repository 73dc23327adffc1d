// The certificate manager's fingerprint lists, kept in the settings manager
// under "cert_settings::<scope>" ("*global*" for machine-wide items, else a
// user name): the client certificates, root CAs and CRLs it installed, so
// that the uninstaller can remove them.
//
// Every update reads the current value with a synchronous
// CORE_CMD_QUERY_SETTING (3000 ms), changes one list and writes the whole
// value back with CORE_CMD_SET_SETTING, without waiting for the answer;
// a root CA's record alone waits for it (the settings manager answers once
// the file is synced and renamed into place), since the CA is trusted only
// after it is on disk. A
// setting that does not exist yet (an answer with error 0 and an empty
// value) reads as empty lists; a query that failed or timed out, or a value
// that does not parse, makes the update write nothing, so that lists that
// could not be read are never replaced.
//
// The value is JSON: an object whose members "userCertFingerprints",
// "rootCAFingerprints" and "certCRLFingerprints" are arrays of text in
// byte order, each written only when not empty; null when all are empty.
//
// Used on the certificate manager's worker thread only.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <set>
#include <string>

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoObjectPtr.h"

struct CertSettings {
  std::set<std::string> userCertFingerprints;
  std::set<std::string> rootCAFingerprints;
  std::set<std::string> certCRLFingerprints;
};

class CertSettingManager {
 public:
  static constexpr int32_t kQueryTimeoutMs = 3000;
  static constexpr int32_t kStoreTimeoutMs = 10000;
  static constexpr char kGlobalScope[] = "*global*";

  CertSettingManager(std::string moduleId, korva::IKoModuleCallback* host);
  virtual ~CertSettingManager() = default;

  // The lists of `scope`; empty on any failure.
  virtual CertSettings LoadSettings(const std::string& scope);
  // Sends the whole value; no answer is awaited.
  virtual void SaveSettings(const std::string& scope, const CertSettings& settings);
  // Sends the whole value and waits for it to be stored; false when the
  // settings manager did not answer that it was.
  virtual bool StoreSettings(const std::string& scope, const CertSettings& settings);

  // True once the root CA's record is stored (or was already there).
  bool UpdateSettingOfRootCA(const std::string& fingerprint, const std::string& scope);
  void UpdateSettingOfCRL(const std::string& fingerprint, const std::string& scope);
  // Client certificate fingerprints are kept lower-cased.
  void UpdateUserCertFingerprint(const std::string& fingerprint, const std::string& scope,
                                 bool add);
  void AddUserCertFingerprint(const std::string& fingerprint, const std::string& scope) {
    UpdateUserCertFingerprint(fingerprint, scope, true);
  }
  void RemoveUserCertFingerprint(const std::string& fingerprint, const std::string& scope) {
    UpdateUserCertFingerprint(fingerprint, scope, false);
  }

  static std::string GetSettingPath(const std::string& scope);
  static bool ParseFromJsonString(const std::string& text, CertSettings& settings);
  // Elements of each member (an array's elements or an object's values)
  // read as text; false, with all lists emptied, for a value that is
  // neither an object nor null or an element that is not text-like.
  static bool ParseFromJson(const Json::Value& value, CertSettings& settings);
  static std::string ToJsonString(const CertSettings& settings);

 private:
  // False when the current lists could not be read.
  bool Load(const std::string& scope, CertSettings& settings);
  // Inserts into or erases from one list of `scope` and saves when that
  // changed it, waiting for the store when `durable`; false when the lists
  // could not be read or the durable save failed.
  bool Update(const std::string& scope, std::set<std::string> CertSettings::*list,
              const std::string& fingerprint, bool add, const char* logFormat,
              bool durable = false);
  std::string SetRequest(const std::string& scope, const CertSettings& settings) const;

  std::string m_moduleId;
  korva::KoObjectPtr<korva::IKoModuleCallback> m_host;
};
