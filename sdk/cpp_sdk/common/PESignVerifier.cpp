#include "common/PESignVerifier.h"

#include <stdlib.h>

#include <cerrno>
#include <codecvt>
#include <locale>
#include <string>
#include <utility>

#include "log/LogUtils.h"
#include "platform/DetachedSignature.h"
#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"

namespace {

constexpr char kPublisherKeyEnv[] = "KORVA_PUBLISHER_KEY";
constexpr char kPublisherKeyInRoot[] = "/trust/publisher.pem";

// UTF-16 to UTF-8; empty for a text that is not valid UTF-16.
std::string ToUtf8(const char16_t* text) {
  std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> convert{std::string(),
                                                                             std::u16string()};
  return convert.to_bytes(text);
}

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

bool PESignVerifier::Verify(const char16_t* path) {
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

  std::string file = ToUtf8(path);
  uint32_t status = DetachedSignature::VerifyFile(key.get(), file);
  if (status != 0) {
    KLOG_ERROR("Verify file signature failed,lstatus:0x%x,errorcode:%lu,path:%s", status,
               static_cast<unsigned long>(GetLastError()), file.c_str());
    return false;
  }
  KLOG_DEBUG("Verify file signature successfully: %s", file.c_str());
  return true;
}
