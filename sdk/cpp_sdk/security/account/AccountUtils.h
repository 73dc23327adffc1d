// Who uses the machine: sessions and the users logged on in them, their
// folders, the local accounts, and impersonation of the logged-on user.
//
// Sessions are those of SessionProvider (platform/SessionProvider.h): the
// services session 0, then logind sessions, else utmp entries, else the
// fixed session of the setting KORVA_SESSION_USER. The session operations
// take the provider to ask, the system's by default. Accounts are the local
// ones of LocalAccounts (platform/LocalAccounts.h); impersonation changes
// only the calling thread (platform/ThreadImpersonation.h). Account names
// are UTF-8. No state is kept between calls, and the operations may be
// called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SessionProvider.h"

// One logon session.
struct UserSessionInfo {
  std::string userName;  // without a domain part
  uint32_t sessionId = 0;
  bool isConsole = true;  // the station name, lower-cased, is "console"
  bool isActive = false;
};

class AccountUtils {
 public:
  // Sessions. The current session is the first listed session that is
  // active; there is no preference for the console.

  // The id of the first listed session that is active, whatever its id; 0
  // when none is active or the sessions cannot be listed.
  static uint32_t GetCurrentSessionId(const SessionProvider& sessions = SessionProvider());
  // The user of the first listed active session other than session 0, else
  // the user of session 0 (no one); empty when the sessions cannot be read.
  static std::string GetCurrentUserName(const SessionProvider& sessions = SessionProvider());
  // Appends GetCurrentUserName.
  static void FillCurrentUserName(std::vector<std::string>& names,
                                  const SessionProvider& sessions = SessionProvider());
  // Appends the user of every listed session that has one, in list order; a
  // user with two sessions is appended twice.
  static void GetAllUserName(std::vector<std::string>& names,
                             const SessionProvider& sessions = SessionProvider());
  // One record for every listed session that has a user.
  static std::vector<UserSessionInfo> GetAllUserSessionInfo(
      const SessionProvider& sessions = SessionProvider());
  // The record of session `id`; a default record when it is not listed.
  static UserSessionInfo GetUserSessionInfo(uint32_t id,
                                            const SessionProvider& sessions = SessionProvider());
  // True when a listed session is active.
  static bool HasActiveSession(const SessionProvider& sessions = SessionProvider());

  // Folders.

  // The home folder of the current session's user, followed by "/". Without
  // that user's token (no session, or a caller other than root) the
  // caller's own home folder. Empty when neither is known.
  static std::string GetCurrentUserProfileDir(
      const SessionProvider& sessions = SessionProvider());
  // The users folder of WindowsFolders, "/", the name and "/"; composed,
  // not looked up. Empty for a name that is empty, "." or "..", or holds
  // "/", "\" or NUL.
  static std::string GetUserHomeDir(const std::string& user_name);

  // Impersonation: the calling thread acts on files as the current
  // session's user until it reverts, on the same thread.

  // Root only; false, with the thread unchanged, when there is no session
  // user or the switch is refused.
  static bool ImpersonateLoggedUser(const SessionProvider& sessions = SessionProvider());
  // Back to the process's own identity.
  static bool RevertImpersonation();

  // Local accounts.

  // The number of enabled administrators among root and the ordinary users
  // (LocalAccounts::UserIdRange); 0 when the accounts cannot be read.
  static uint32_t CheckAdminAccountNum();
  // Lock and unlock the account's password, leaving everything else as it
  // was.
  static bool DisableAccount(const std::string& name);
  static bool EnableAccount(const std::string& name);
  // The day of the last password change, as milliseconds since 1970-01-01
  // UTC in decimal (the start of that day: only the day is kept); empty
  // when it is not known.
  static std::string GetLastPasswordSetTime(const std::string& name);
  // The account's SID text, as ProcessUtils gives it for the account's
  // processes; empty for an unknown account.
  static std::string GetUserSid(const std::string& name);
  static bool IsAdminAccount(const std::string& name);
  static bool IsUserAccountDisabled(const std::string& name);
  static bool IsUserExist(const std::string& name);
};
