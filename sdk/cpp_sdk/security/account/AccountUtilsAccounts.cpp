// The local-account operations of AccountUtils.
#include "security/account/AccountUtils.h"

#include <vector>

#include "common/ProcessUtils.h"
#include "log/LogUtils.h"
#include "platform/AccountSid.h"
#include "platform/LocalAccounts.h"

namespace {

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

constexpr long long kMsPerDay = 86400000;

}  // namespace

uint32_t AccountUtils::CheckAdminAccountNum() {
  std::vector<LocalAccount> accounts;
  if (LocalAccounts().List(LocalAccounts::kShadow | LocalAccounts::kGroups, accounts) !=
      NERR_Success) {
    KLOG_ERROR("Fail to get user information");
    return 0;
  }
  const auto [uid_min, uid_max] = LocalAccounts::UserIdRange();
  const long today = LocalAccounts::Today();
  uint32_t count = 0;
  for (const LocalAccount& account : accounts) {
    const bool counted = account.uid == 0 || (account.uid >= uid_min && account.uid <= uid_max);
    if (counted && account.administrator && !account.IsDisabled(today)) ++count;
  }
  return count;
}

bool AccountUtils::DisableAccount(const std::string& name) {
  uint32_t status = LocalAccounts().Lock(name);
  if (status != NERR_Success) {
    KLOG_ERROR("Failed to disable user account, Error code: %lu", AsUlong(status));
    return false;
  }
  KLOG_INFO("User account %s is disabled.", name.c_str());
  return true;
}

bool AccountUtils::EnableAccount(const std::string& name) {
  uint32_t status = LocalAccounts().Unlock(name);
  if (status != NERR_Success) {
    KLOG_ERROR("Failed to enable user account, Error code: %lu", AsUlong(status));
    return false;
  }
  KLOG_INFO("User account %s is enabled.", name.c_str());
  return true;
}

std::string AccountUtils::GetLastPasswordSetTime(const std::string& name) {
  LocalAccount account;
  if (LocalAccounts().Find(name, LocalAccounts::kShadow, account) != NERR_Success ||
      account.last_change_day < 0) {
    KLOG_ERROR("Failed to get user info");
    return "";
  }
  return std::to_string(static_cast<long long>(account.last_change_day) * kMsPerDay);
}

std::string AccountUtils::GetUserSid(const std::string& name) {
  LocalAccount account;
  if (LocalAccounts().Find(name, LocalAccounts::kPasswd, account) != NERR_Success) return "";
  std::string sid;
  ProcessUtils().SidToString(AccountSid{account.uid}, sid);
  return sid;
}

bool AccountUtils::IsAdminAccount(const std::string& name) {
  LocalAccount account;
  uint32_t status = LocalAccounts().Find(name, LocalAccounts::kGroups, account);
  if (status != NERR_Success) {
    KLOG_ERROR("Failed to get user account info. Error code: %lu", AsUlong(status));
    return false;
  }
  return account.administrator;
}

bool AccountUtils::IsUserAccountDisabled(const std::string& name) {
  LocalAccount account;
  uint32_t status = LocalAccounts().Find(name, LocalAccounts::kShadow, account);
  if (status != NERR_Success) {
    KLOG_ERROR("Failed to get user account info. Error code: %lu", AsUlong(status));
    return false;
  }
  return account.IsDisabled(LocalAccounts::Today());
}

bool AccountUtils::IsUserExist(const std::string& name) {
  LocalAccount account;
  uint32_t status = LocalAccounts().Find(name, LocalAccounts::kPasswd, account);
  if (status == NERR_UserNotFound) {
    KLOG_ERROR("User %s not found", name.c_str());
    return false;
  }
  if (status != NERR_Success) {
    KLOG_ERROR("Unexpected error occur: %lu", AsUlong(status));
    return false;
  }
  return true;
}
