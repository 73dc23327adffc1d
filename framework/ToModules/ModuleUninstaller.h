// The certificate clean-up at uninstall (the role "delete_user_cert"):
// removes from the certificate stores what the agent installed, as a JSON
// file lists it, and then the device certificate.
//
// The file's root is an object whose members are user keys, "*global*" for
// what was installed for the whole machine or a user name, each an object
// with the optional arrays
//   "userCertFingerprints"  client certificates      DeleteCert
//   "certCRLFingerprints"   CRLs                     DeleteCRL
//   "rootCAFingerprints"    root CA certificates     DeleteRootCA
// of SHA-1 fingerprints in hex. Members are taken in the byte order of their
// names. Client certificates of "*global*" go from the machine's "MY", those
// of any other key from the logged-on user's "MY" (the key itself does not
// choose the user); both also from the machine's "ROOT" and, when found in
// neither, from the users' own stores. CRLs and root CAs always go from the
// machine's "ROOT". What the file holds in any other shape (a root that is
// not an object, members that are not objects, lists that are not arrays,
// elements that are objects, arrays or null) is skipped; numbers and
// true/false count as their text. Then the agent's own root CA (self-issued,
// with its name) goes from the machine's "ROOT" and the system trust
// wherever it is found there, listed or not. Last, every certificate of the
// machine's "MY" whose subject holds the machine identifier is removed.
#pragma once

#include <string>

#include "file/FileUtils.h"
#include "security/cert/CertStoreAdapter.h"

namespace korva {

class ModuleUninstaller {
 public:
  static constexpr char kGlobalUser[] = "*global*";

  virtual ~ModuleUninstaller() = default;

  // The whole clean-up. True when the file was parsed and the store made;
  // the single deletions' results are not looked at and none stops the run.
  // A missing, unreadable or empty file, or one that is not JSON, removes
  // nothing.
  bool DeleteUserCert(const char* path);

  // The store's results.
  virtual bool DeleteCRL(sdk::CertStoreAdapter& store, const std::string& fingerprint);
  virtual bool DeleteCert(sdk::CertStoreAdapter& store, const std::string& user,
                          const std::string& fingerprint);
  virtual bool DeleteRootCA(sdk::CertStoreAdapter& store, const std::string& fingerprint);
  // Every client certificate whose subject holds `subject`. An empty subject,
  // which every subject holds, removes nothing.
  virtual bool DeleteDeviceCert(sdk::CertStoreAdapter& store, const std::string& subject,
                                bool systemStore);
  // The agent's root CAs in the machine's "ROOT" or the system trust.
  void DeleteUnlistedLocalRootCas(sdk::CertStoreAdapter& store);

 private:
  FileUtils m_fileUtils;
};

}  // namespace korva
