// logind session records for tests that hand a SessionProvider a sessions
// folder of their own: a local console session of a real account.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <string>

#include "platform/SessionProvider.h"

// The uid of account `name`; Session::kNoUser when there is none.
inline uid_t UidOf(const std::string& name) {
  struct passwd* entry = getpwnam(name.c_str());
  return entry != nullptr ? entry->pw_uid : Session::kNoUser;
}

// The record of `user`'s session on seat0, in front (`active`) or not.
inline std::string LogindRecord(const std::string& user, bool active) {
  return "UID=" + std::to_string(UidOf(user)) + "\nUSER=" + user + "\nACTIVE=" +
         (active ? "1" : "0") + "\nSTATE=" + (active ? "active" : "online") +
         "\nCLASS=user\nSEAT=seat0\n";
}
