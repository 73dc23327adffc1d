// The folders of users and impersonation of the logged-on user.
#include "security/account/AccountUtils.h"

#include <unistd.h>

#include <optional>

#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/ThreadImpersonation.h"
#include "platform/UserToken.h"
#include "platform/WindowsFolders.h"

namespace {

long AsLong(uint32_t value) { return static_cast<long>(value); }

// A name that names one folder below the users folder and nothing else.
bool IsFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The token of the current session's user.
std::optional<UserToken> CurrentUserToken(const SessionProvider& sessions) {
  return sessions.QueryUserToken(AccountUtils::GetCurrentSessionId(sessions));
}

}  // namespace

std::string AccountUtils::GetCurrentUserProfileDir(const SessionProvider& sessions) {
  std::optional<UserToken> token = CurrentUserToken(sessions);
  if (!token) {
    KLOG_WARN("WTSQueryUserToken failed,lastError %ld", AsLong(GetLastError()));
    // Without a token the folder is that of the caller's own account.
    token = UserToken::ForUid(geteuid());
  }
  if (!token || token->home.empty()) {
    if (token) SetLastError(ERROR_PATH_NOT_FOUND);
    KLOG_WARN("SHGetFolderPathW failed,lastError %ld", AsLong(GetLastError()));
    return "";
  }
  return token->home + "/";
}

std::string AccountUtils::GetUserHomeDir(const std::string& user_name) {
  // A name with a separator or a dot folder would lead out of the users
  // folder.
  if (!IsFolderName(user_name)) {
    KLOG_WARN("User name is empty, failed to get user home directory.");
    return "";
  }
  return WindowsFolders::Current().users + "/" + user_name + "/";
}

bool AccountUtils::ImpersonateLoggedUser(const SessionProvider& sessions) {
  std::optional<UserToken> token = CurrentUserToken(sessions);
  if (!token) {
    KLOG_WARN("WTSQueryUserToken failed,lastError %ld", AsLong(GetLastError()));
    return false;
  }
  if (!ThreadImpersonation::Impersonate(*token)) {
    KLOG_WARN("ImpersonateLoggedOnUser failed,lastError %ld", AsLong(GetLastError()));
    return false;
  }
  return true;
}

bool AccountUtils::RevertImpersonation() { return ThreadImpersonation::Revert(); }
