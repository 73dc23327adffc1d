// The stand-in for a Windows security identifier (SID) of an account.
//
// An account is a user id of the local account database. Its SID text is
// "S-1-5-18" (LocalSystem) for root, and "S-1-22-1-<uid>" for every other
// account: the "Unix user" authority that Samba and SSSD use for the same
// mapping, so the texts agree with what those services show.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct AccountSid {
  uid_t uid = 0;

  static AccountSid LocalSystem() { return AccountSid{0}; }
  // The SID of a text made by ToString; nullopt for any other text.
  static std::optional<AccountSid> FromString(const std::string& text);

  bool IsLocalSystem() const { return uid == 0; }
  std::string ToString() const;
};
