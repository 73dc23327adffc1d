#include "platform/SystemTrustAnchors.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"
#include "platform/WindowsCommandLine.h"

namespace {

constexpr char kFolderSetting[] = "KORVA_TRUST_ANCHOR_DIR";
constexpr char kDefaultFolder[] = "/usr/local/share/ca-certificates/korva";
constexpr char kUpdaterSetting[] = "KORVA_TRUST_UPDATE_COMMAND";
constexpr char kDefaultUpdater[] = "update-ca-certificates";
constexpr char kLocalSetting[] = "KORVA_LOCAL_TRUST";
constexpr char kLocalFolder[] = "/trust-anchors";
constexpr char kLocalUpdater[] = "true";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
// Rebuilding the bundle runs the updater's hooks too; it may take a while,
// but not forever.
constexpr uint32_t kUpdaterLimitMs = 5 * 60 * 1000;

std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

// The thumbprint is part of a file name: hex digits only.
bool IsThumbprint(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string FileOf(const std::string& thumbprint) {
  return SystemTrustAnchors::Folder() + "/" + thumbprint + ".crt";
}

bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string level = folder.substr(0, slash);
    if (mkdir(level.c_str(), kFolderMode) == 0) {
      chmod(level.c_str(), kFolderMode);
    } else if (errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

std::string PemOf(std::string_view der) {
  if (der.size() > static_cast<size_t>(LONG_MAX)) return std::string();
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!out || PEM_write_bio(out.get(), "CERTIFICATE", "",
                            reinterpret_cast<const unsigned char*>(der.data()),
                            static_cast<long>(der.size())) <= 0) {
    return std::string();
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

bool RunUpdater() {
  const std::vector<std::string> argv =
      WindowsCommandLine::ToArgv(SystemTrustAnchors::UpdateCommand());
  if (argv.empty() || argv.front().empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  LaunchSpec spec;
  spec.program = argv.front();
  spec.argv = argv;
  spec.env = ChildProcess::CallerEnvironment();
  spec.stdin_fd = LaunchSpec::kDevNull;
  spec.stdout_fd = LaunchSpec::kDevNull;
  spec.stderr_fd = LaunchSpec::kDevNull;
  std::unique_ptr<ChildProcess> updater = ChildProcess::Start(spec);
  if (!updater) return false;
  const uint32_t waited = updater->Wait(kUpdaterLimitMs);
  if (waited == WAIT_TIMEOUT) SetLastError(ERROR_TIMEOUT);
  if (waited != WAIT_OBJECT_0) return false;
  uint32_t code = 0;
  if (!updater->GetExitCode(code)) return false;
  if (code != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  return true;
}

}  // namespace

std::string SystemTrustAnchors::Folder() {
  const std::string fallback =
      IsLocal() ? RuntimeFolders::StateDir() + kLocalFolder : std::string(kDefaultFolder);
  return Setting(kFolderSetting, fallback.c_str());
}

std::string SystemTrustAnchors::UpdateCommand() {
  return Setting(kUpdaterSetting, IsLocal() ? kLocalUpdater : kDefaultUpdater);
}

bool SystemTrustAnchors::IsLocal() {
  const char* value = std::getenv(kLocalSetting);
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool SystemTrustAnchors::Place(const std::string& thumbprint, std::string_view der) {
  if (!IsThumbprint(thumbprint)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string pem = PemOf(der);
  if (pem.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (!MakeFolders(Folder())) return false;
  struct stat st;
  const bool was_trusted = lstat(FileOf(thumbprint).c_str(), &st) == 0;
  if (!AtomicFile::ReplaceWithMode(FileOf(thumbprint), pem, kFileMode, AtomicFile::kDefaultGroup)) {
    return false;
  }
  if (RunUpdater()) return true;
  // What the failed update did not take must not be taken by a later one.
  if (!was_trusted) {
    const uint32_t code = GetLastError();
    unlink(FileOf(thumbprint).c_str());
    SetLastError(code);
  }
  return false;
}

bool SystemTrustAnchors::Remove(const std::string& thumbprint) {
  if (!IsThumbprint(thumbprint)) return true;
  if (unlink(FileOf(thumbprint).c_str()) != 0) {
    if (errno == ENOENT) return true;
    SetLastErrorFromErrno(errno);
    return false;
  }
  return RunUpdater();
}
