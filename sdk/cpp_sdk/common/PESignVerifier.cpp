#include "common/PESignVerifier.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/StringOperation.h"
#include "log/LogUtils.h"
#include "platform/DetachedSignature.h"
#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"

namespace {

constexpr char kPublisherKeyEnv[] = "KORVA_PUBLISHER_KEY";
constexpr char kPublisherKeyInRoot[] = "/trust/publisher.pem";

}  // namespace

PESignVerifier::PESignVerifier(std::string publisher_key_path)
    : publisher_key_path_(std::move(publisher_key_path)) {}

std::string PESignVerifier::PublisherKeyPath() const {
  if (!publisher_key_path_.empty()) return publisher_key_path_;
  // Ignored in set-user-id programs, whose caller must not pick the key.
  const char* from_env = secure_getenv(kPublisherKeyEnv);
  if (from_env != nullptr && from_env[0] != '\0') return from_env;
  errno = 0;
  std::string root = RuntimeFolders::ProgramRoot();
  if (root.empty()) {
    SetLastErrorFromErrno(errno != 0 ? errno : ENOENT);
    return std::string();
  }
  return root + kPublisherKeyInRoot;
}

bool PESignVerifier::Verify(const char16_t* path) { return Verify(path, nullptr); }

bool PESignVerifier::Verify(const char16_t* path, ScopedFd* verified) {
  if (path == nullptr) {
    KLOG_ERROR("PESignVerifier path is nullptr");
    return false;
  }
  std::string key_path = PublisherKeyPath();
  if (key_path.empty()) {
    KLOG_ERROR("PESignVerifier get system directory failed:%lu",
               static_cast<unsigned long>(GetLastError()));
    return false;
  }
  PublisherKey key = DetachedSignature::LoadPublisherKey(key_path);
  if (!key) {
    KLOG_ERROR("Verify failed,LoadLibrary failed,code:%lu",
               static_cast<unsigned long>(GetLastError()));
    KLOG_ERROR("PESignVerifier cannot use the publisher key %s", key_path.c_str());
    return false;
  }

  std::string file = StringOperation::WStringToUtf8(path);
  uint32_t status = DetachedSignature::VerifyFile(key.get(), file, verified);
  if (status != 0) {
    KLOG_ERROR("Verify file signature failed,lstatus:0x%x,errorcode:%lu,path:%s", status,
               static_cast<unsigned long>(GetLastError()), file.c_str());
    return false;
  }
  KLOG_DEBUG("Verify file signature successfully: %s", file.c_str());
  return true;
}
