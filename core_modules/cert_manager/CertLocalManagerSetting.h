// The index of the local certificate store: for every certificate kept there
// as a PKCS#12 file, under its SHA-1 fingerprint (40 lower-case hex digits),
// the common name, the user whose area holds it ("" for all users) and the
// paths of its two files.
//
// The memory is the master copy: it is loaded once from the index file when
// Init names it, and every change rewrites the whole file (0600, through a
// temporary file and a rename). The file is one JSON object whose members
// are the fingerprints, each an object of the string members "cn", "user",
// "certPath" and "pwdPath"; an empty index is written as null. A file that
// cannot be read is kept as "<file>.bad" before the first change overwrites
// it. The index says which store a fingerprint or a (common name, user)
// pair belongs to; whether a store exists is decided by its files.
//
// One process-wide instance; the operations take a lock, since every
// certificate manager module of the process calls them from its own thread.
#pragma once

#include <json/value.h>

#include <map>
#include <mutex>
#include <string>

struct LocalCertInfo {
  std::string user;
  std::string cn;
  std::string certPath;
  std::string pwdPath;
};

class CertLocalManagerSetting {
 public:
  static CertLocalManagerSetting* GetInstance();

  CertLocalManagerSetting() = default;
  CertLocalManagerSetting(const CertLocalManagerSetting&) = delete;
  CertLocalManagerSetting& operator=(const CertLocalManagerSetting&) = delete;

  // Names the index file once (later and empty paths change nothing) and
  // loads it; a missing file is created empty.
  void Init(const std::string& path);
  // Replaces the index by the entries of `content`; unchanged, with an error
  // line, when the text or one of its entries does not read.
  bool ParseFromJsonString(const std::string& content);
  // Writes the index to its file; before Init only logs that it cannot.
  bool Persist();

  // Puts or replaces the entry and persists; an empty fingerprint is
  // ignored.
  void AddLocalCert(const std::string& fingerprint, const LocalCertInfo& info);
  // Erases the entry and persists; an empty or unknown fingerprint changes
  // and writes nothing.
  void RemoveLocalCert(const std::string& fingerprint);
  bool GetLocalCert(const std::string& fingerprint, LocalCertInfo& info);
  // The first entry, in fingerprint order, of exactly this common name and
  // user; false for an empty common name.
  bool FindLocalCert(const std::string& cn, const std::string& user, std::string& fingerprint,
                     LocalCertInfo& info);

  // One entry from and to its JSON object. A value that is not an object,
  // or a member that is an object or an array, fails with an error line and
  // a cleared entry; numbers and booleans read as their text.
  static bool ParseFromJson(const Json::Value& value, LocalCertInfo& info);
  static Json::Value ToJson(const LocalCertInfo& info);

 private:
  bool ParseLocked(const std::string& content);
  bool PersistLocked();

  std::mutex mutex_;
  std::map<std::string, LocalCertInfo> m_localCerts;
  std::string m_path;
  // The file held text that did not load: kept aside before it is
  // overwritten.
  bool m_keepUnreadable = false;
};
