#include "platform/ThreadImpersonation.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/LastError.h"

namespace {

// Set from the thread's first switch until it reverts.
thread_local bool impersonating = false;

// The process's own supplementary groups, as a thread that did not
// impersonate had them when some thread last switched. Guarded by
// GroupsMutex().
std::mutex& GroupsMutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}
std::optional<std::vector<gid_t>>& ProcessGroups() {
  static auto* const groups = new std::optional<std::vector<gid_t>>;
  return *groups;
}

// The ids a thread acts as on files.
struct ThreadIdentity {
  uid_t fsuid;
  gid_t fsgid;
  std::vector<gid_t> groups;
};

std::optional<std::vector<gid_t>> ThreadGroups() {
  int count = getgroups(0, nullptr);
  if (count < 0) return std::nullopt;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  if (count < 0) return std::nullopt;
  groups.resize(static_cast<size_t>(count));
  return groups;
}

std::optional<ThreadIdentity> CurrentIdentity() {
  std::optional<std::vector<gid_t>> groups = ThreadGroups();
  if (!groups) return std::nullopt;
  // An invalid id changes nothing and hands back the current one.
  return ThreadIdentity{static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))),
                        static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))), *groups};
}

// glibc's setgroups would apply the groups to every thread.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// setfsuid and setfsgid report no failure; asking again tells.
bool SetFsUid(uid_t uid) {
  setfsuid(uid);
  if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid) return true;
  errno = EPERM;
  return false;
}

bool SetFsGid(gid_t gid) {
  setfsgid(gid);
  if (static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid) return true;
  errno = EPERM;
  return false;
}

// Groups first and the user last: the file-system user decides which
// capabilities the thread still has for the other two.
bool Apply(const ThreadIdentity& identity) {
  return SetThreadGroups(identity.groups) && SetFsGid(identity.fsgid) &&
         SetFsUid(identity.fsuid);
}

// The reverse order, so that a thread that gave up root's file-system
// capabilities gets them back before it sets its groups.
bool Restore(const ThreadIdentity& identity) {
  return SetFsUid(identity.fsuid) && SetFsGid(identity.fsgid) &&
         SetThreadGroups(identity.groups);
}

}  // namespace

bool ThreadImpersonation::Impersonate(const UserToken& token) {
  std::optional<std::vector<gid_t>> groups = token.Groups();
  if (!groups) return false;
  std::optional<ThreadIdentity> before = CurrentIdentity();
  if (!before) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const bool was_impersonating = IsImpersonating();
  if (!Apply({token.uid, token.gid, *groups})) {
    const int err = errno;
    Restore(*before);
    SetLastErrorFromErrno(err);
    return false;
  }
  if (!was_impersonating) {
    std::lock_guard<std::mutex> lock(GroupsMutex());
    ProcessGroups() = before->groups;
  }
  impersonating = true;
  return true;
}

bool ThreadImpersonation::Revert() {
  if (!IsImpersonating()) return true;
  std::optional<std::vector<gid_t>> groups;
  {
    std::lock_guard<std::mutex> lock(GroupsMutex());
    groups = ProcessGroups();
  }
  if (!SetFsUid(geteuid()) || !SetFsGid(getegid()) || (groups && !SetThreadGroups(*groups))) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  impersonating = false;
  return true;
}

bool ThreadImpersonation::IsImpersonating() {
  // A thread started by an impersonating thread has its creator's ids
  // without having switched itself.
  return impersonating || static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != geteuid() ||
         static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != getegid();
}

ThreadImpersonation::AsProcess::AsProcess() {
  if (!IsImpersonating()) return;
  std::optional<ThreadIdentity> before = CurrentIdentity();
  if (!before) {
    SetLastErrorFromErrno(errno);
    ok_ = false;
    return;
  }
  switched_itself_ = impersonating;
  if (!Revert()) {
    const uint32_t error = GetLastError();
    Apply(*before);
    impersonating = switched_itself_;
    SetLastError(error);
    ok_ = false;
    return;
  }
  fsuid_ = before->fsuid;
  fsgid_ = before->fsgid;
  groups_ = std::move(before->groups);
  switched_ = true;
}

ThreadImpersonation::AsProcess::~AsProcess() {
  if (!switched_) return;
  // Going back to fewer rights cannot be refused to the process; a thread
  // that could not would go on with rights it was never meant to have.
  if (!Apply({fsuid_, fsgid_, groups_})) std::abort();
  impersonating = switched_itself_;
}
