#include "platform/UserToken.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LastError.h"

namespace {

// Calls `lookup` (getpwuid_r or getpwnam_r bound to its key) with a buffer
// that grows while the entry does not fit.
template <typename Lookup>
std::optional<UserToken> FromPasswd(Lookup lookup) {
  std::vector<char> buf(4096);
  for (;;) {
    struct passwd pw;
    struct passwd* found = nullptr;
    int err = lookup(&pw, buf.data(), buf.size(), &found);
    if (err == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr) {
      // No entry is reported as success with a null result.
      SetLastError(err != 0 ? WinErrorFromErrno(err) : ERROR_NO_SUCH_USER);
      return std::nullopt;
    }
    UserToken token;
    token.uid = pw.pw_uid;
    token.gid = pw.pw_gid;
    token.user = pw.pw_name;
    token.home = pw.pw_dir;
    return token;
  }
}

}  // namespace

std::optional<UserToken> UserToken::ForUid(uid_t uid) {
  return FromPasswd([uid](struct passwd* pw, char* buf, size_t size, struct passwd** found) {
    return getpwuid_r(uid, pw, buf, size, found);
  });
}

std::optional<UserToken> UserToken::ForName(const std::string& name) {
  return FromPasswd([&name](struct passwd* pw, char* buf, size_t size, struct passwd** found) {
    return getpwnam_r(name.c_str(), pw, buf, size, found);
  });
}

UserToken UserToken::Current() {
  uid_t uid = geteuid();
  if (std::optional<UserToken> token = ForUid(uid)) return *token;
  // An account without a database entry still has its ids.
  UserToken token;
  token.uid = uid;
  token.gid = getegid();
  return token;
}

bool UserToken::IsCurrent() const { return uid == geteuid() && gid == getegid(); }

std::optional<std::vector<gid_t>> UserToken::Groups() const {
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(user.c_str(), gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return groups;
    }
    // `count` now holds the number needed.
    groups.resize(static_cast<size_t>(count) > groups.size() ? static_cast<size_t>(count)
                                                             : groups.size() * 2);
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return std::nullopt;
}
