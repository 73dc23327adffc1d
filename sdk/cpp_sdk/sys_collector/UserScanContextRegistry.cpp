// The values of a registry key, of the machine or of the session's user.
#include "sys_collector/UserScanContext.h"

#include <optional>

#include "base/StringOperation.h"
#include "log/LogUtils.h"
#include "platform/AccountSid.h"
#include "platform/LastError.h"
#include "platform/RegistryStore.h"
#include "platform/ScopedRegistryKey.h"
#include "platform/SessionProvider.h"
#include "platform/ThreadImpersonation.h"
#include "platform/UserToken.h"
#include "security/account/AccountUtils.h"

namespace {

// The longest value name the registry allows, in units.
constexpr uint32_t kMaxValueNameUnits = 16383;
// A value's data are read into a zeroed buffer of 512 bytes of which 256
// are offered, so that every text read ends with a zero unit.
constexpr uint32_t kDataBufferUnits = 256;
constexpr uint32_t kOfferedDataBytes = 256;

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

}  // namespace

std::vector<std::u16string> UserScanContext::GetAllValueByKeyPath(HKEY root,
                                                                  const std::string& path) {
  KLOG_INFO("begin path %s", path.c_str());
  std::vector<std::u16string> values;
  const std::u16string wide_path = StringOperation::Utf8ToWString(path);
  if (root == HKEY_LOCAL_MACHINE) {
    ScopedRegistryKey key;
    if (RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, wide_path, KEY_READ, key.receive()) !=
        ERROR_SUCCESS) {
      KLOG_ERROR("[quick scan] openKey fail %s", path.c_str());
      return values;
    }
    traverseRegistry(key.get(), values);
    return values;
  }

  // Any other root is the current user: the user of the current session,
  // not the account this process runs as.
  const SessionProvider sessions;
  const std::optional<UserToken> token =
      sessions.QueryUserToken(AccountUtils::GetCurrentSessionId(sessions));
  if (!token) {
    KLOG_ERROR("[RegManager] WTSQueryUserToken(%s) error %lu.", userName.c_str(),
               AsUlong(GetLastError()));
    return values;
  }
  // The token must be one this thread can act as; the thread takes its own
  // identity back at once, before anything of the user's is read.
  if (!ThreadImpersonation::Impersonate(*token)) {
    KLOG_ERROR("[RegManager] ImpersonateLoggedOnUser(%s) error %lu.", userName.c_str(),
               AsUlong(GetLastError()));
    return values;
  }
  ThreadImpersonation::Revert();

  // The user's profile hive is HKEY_USERS\<SID>; holding it open stands for
  // the loaded profile.
  const std::u16string sid = StringOperation::Utf8ToWString(AccountSid{token->uid}.ToString());
  ScopedRegistryKey profile;
  const uint32_t loaded = RegistryStore::OpenKey(HKEY_USERS, sid, KEY_READ, profile.receive());
  if (loaded != ERROR_SUCCESS) {
    KLOG_ERROR("[quick scan] LoadUserProfile(%s) error %lu.", userName.c_str(), AsUlong(loaded));
    return values;
  }
  ScopedRegistryKey key;
  if (RegistryStore::OpenKey(profile.get(), wide_path, KEY_READ, key.receive()) != ERROR_SUCCESS) {
    KLOG_ERROR("[quick scan] openKey fail %s", path.c_str());
    return values;
  }
  traverseRegistry(key.get(), values);
  return values;
}

void UserScanContext::traverseRegistry(HKEY key, std::vector<std::u16string>& values) {
  RegistryStore::KeyInfo info;
  if (RegistryStore::QueryInfoKey(key, &info) != ERROR_SUCCESS) {
    KLOG_ERROR("[quick scan] RegQueryInfoKey fail");
    return;
  }
  std::u16string name(kMaxValueNameUnits + 1, u'\0');
  for (uint32_t index = 0; index < info.values; ++index) {
    uint32_t name_units = kMaxValueNameUnits + 1;
    if (RegistryStore::EnumValue(key, index, name.data(), &name_units, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      continue;
    }
    char16_t data[kDataBufferUnits] = {};
    uint32_t data_bytes = kOfferedDataBytes;
    if (RegistryStore::QueryValue(key, std::u16string_view(name.data(), name_units), nullptr,
                                  reinterpret_cast<uint8_t*>(data), &data_bytes) != ERROR_SUCCESS) {
      continue;
    }
    const std::u16string text(data);
    KLOG_DEBUG("[quick scan] value is %s", StringOperation::WStringToUtf8(text).c_str());
    values.push_back(text);
  }
}
