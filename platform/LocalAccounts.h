// The stand-in for the local-account calls (NetUserGetInfo, NetUserEnum,
// NetUserSetInfo): the accounts of /etc/passwd, with their password facts
// from /etc/shadow and their groups from /etc/group, read from those files
// alone (no NSS look-up, so directory accounts are never listed).
//
// An account is an administrator when its uid is 0 or it belongs, by its
// primary group or as a listed member, to one of the administrators groups
// (the setting KORVA_ADMIN_GROUPS, comma-separated; "sudo,wheel,admin" when
// unset). It is disabled when its password is locked (the shadow password
// begins with "!") or it has expired. Locking and unlocking run usermod, so
// only the lock changes: the password hash, expiry and groups stay.
//
// Results are the status codes of the network-management calls:
// NERR_Success, NERR_UserNotFound, or the Windows error code of what failed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr uint32_t NERR_Success = 0;
constexpr uint32_t NERR_InternalError = 2140;
constexpr uint32_t NERR_UserNotFound = 2221;

struct LocalAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  // Read with kGroups.
  bool administrator = false;
  // Read with kShadow; an account without a shadow line is unlocked, never
  // expires and has no known password change.
  bool locked = false;
  long last_change_day = -1;  // days since 1970-01-01 UTC; -1 unknown
  long expire_day = -1;       // the account expires at the start of this day; -1 never

  // True when the account is locked or has expired on or before `today`
  // (days since 1970-01-01 UTC).
  bool IsDisabled(long today) const;
};

class LocalAccounts {
 public:
  // What to read beside /etc/passwd.
  enum Facts : unsigned {
    kPasswd = 0,
    kShadow = 1,  // locked, last change and expiry; needs root
    kGroups = 2,  // administrator
  };

  // The administrators groups from the setting.
  LocalAccounts();
  explicit LocalAccounts(std::vector<std::string> admin_groups);

  // The account named `name` (the first line with that name).
  uint32_t Find(const std::string& name, unsigned facts, LocalAccount& account) const;
  // Every account, in file order.
  uint32_t List(unsigned facts, std::vector<LocalAccount>& accounts) const;
  // The uids of ordinary users: UID_MIN to UID_MAX of /etc/login.defs, 1000
  // to 60000 where it does not say.
  static std::pair<uid_t, uid_t> UserIdRange();

  // Locks or unlocks the password of account `name` with usermod. Only a
  // name that has a line in /etc/passwd and does not begin with "-" is
  // passed on (NERR_UserNotFound otherwise, and nothing runs); usermod is
  // run without a shell and with "--" before the name. Root only
  // (ERROR_ACCESS_DENIED); a usermod that fails gives NERR_InternalError.
  uint32_t Lock(const std::string& name) const;
  uint32_t Unlock(const std::string& name) const;

  // Days since 1970-01-01 UTC.
  static long Today();

 private:
  uint32_t ReadPasswd(std::vector<LocalAccount>& accounts) const;
  // Reads the `facts` of `accounts`.
  uint32_t ReadFacts(unsigned facts, std::vector<LocalAccount>& accounts) const;
  uint32_t ReadShadow(std::vector<LocalAccount>& accounts) const;
  uint32_t ReadAdministrators(std::vector<LocalAccount>& accounts) const;
  uint32_t RunUsermod(const char* option, const std::string& name) const;

  std::vector<std::string> admin_groups_;
};
