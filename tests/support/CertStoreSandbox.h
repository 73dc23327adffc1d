// The certificate stores of one test: the state and run folders in a
// temporary folder of its own, and the system trust pointed at a folder and
// an updater of its own, so that no test ever touches the machine's trust.
// The updater is `recorder` (the test child program) with "record <log>",
// which appends one line to the log each time it runs.
#pragma once

#include <openssl/evp.h>

#include <sys/stat.h>

#include <string>

#include "platform/WindowsCommandLine.h"
#include "support/FileFixtures.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

// The file name of key container `name`: "sha256-<hex of the SHA-256 of
// the name>.pem".
inline std::string KeyContainerFileName(const std::string& name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(name.data(), name.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string file = "sha256-";
  for (unsigned int i = 0; i < size; ++i) {
    file.push_back(kDigits[digest[i] >> 4]);
    file.push_back(kDigits[digest[i] & 0x0f]);
  }
  return file + ".pem";
}

class CertStoreSandbox {
 public:
  explicit CertStoreSandbox(const std::string& recorder)
      : folders_(dir_.path()),
        trust_folder_("KORVA_TRUST_ANCHOR_DIR", dir_.Sub("trust")),
        updater_("KORVA_TRUST_UPDATE_COMMAND",
                 WindowsCommandLine::FromArgv({recorder, "record", dir_.Sub("updates")})) {}

  const TempDir& dir() const { return dir_; }
  std::string StoresFolder() const { return dir_.Sub("state") + "/certstores"; }
  std::string MachineStore(const std::string& store) const {
    return StoresFolder() + "/LocalMachine/" + store;
  }
  std::string UserScope(uid_t uid) const {
    return StoresFolder() + "/CurrentUser:" + std::to_string(uid);
  }
  std::string TrustFile(const std::string& thumbprint) const {
    return dir_.Sub("trust") + "/" + thumbprint + ".crt";
  }
  size_t UpdaterRuns() const { return ReadLines(dir_.Sub("updates")).size(); }

  // Lets every user reach the state folder, for tests that impersonate.
  void OpenToAll() const {
    chmod(dir_.path().c_str(), 0755);
    chmod(dir_.Sub("state").c_str(), 0755);
  }

 private:
  TempDir dir_;
  ScopedRuntimeFolders folders_;
  ScopedEnv trust_folder_;
  ScopedEnv updater_;
};
