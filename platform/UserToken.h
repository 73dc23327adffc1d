// The stand-in for a Windows user token: the account a process runs as.
//
// A token names a user of the local account database. Starting a process
// with a token other than the caller's own switches the child to that
// account (groups, group id, user id), which only root may do.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct UserToken {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string user;
  std::string home;

  // The account database entry of `uid` or `name`; nullopt, with the last
  // error set, when there is none.
  static std::optional<UserToken> ForUid(uid_t uid);
  static std::optional<UserToken> ForName(const std::string& name);
  // The account the calling process runs as (its effective user id).
  static UserToken Current();

  // True when this is the caller's own account, so nothing needs switching.
  bool IsCurrent() const;
  // The supplementary groups of the account, for switching to it; nullopt
  // with the last error set when they cannot be read.
  std::optional<std::vector<gid_t>> Groups() const;
};
