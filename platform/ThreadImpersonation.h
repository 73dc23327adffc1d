// The stand-in for a thread that impersonates a user token
// (ImpersonateLoggedOnUser and RevertToSelf).
//
// Only the calling thread changes: its file-system user and group ids
// (setfsuid, setfsgid) and its supplementary groups, set with the raw
// setgroups system call because glibc's wrapper changes every thread of the
// process. Files the thread creates, opens or lists are then created, opened
// and listed as the token's user; its real and effective ids, and every
// other thread, stay as they were. Switching takes root.
//
// A thread started by an impersonating thread starts with the same
// identity, as Linux threads copy their creator's credentials; Revert in
// that thread gives it the process's identity.
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/UserToken.h"

class ThreadImpersonation {
 public:
  // For its lifetime the calling thread acts on files as the process itself,
  // then again as before: for the files a service keeps on behalf of the
  // users it impersonates (their data-protection keys, the installation's
  // entropy), which those users may not open themselves. A thread that does
  // not impersonate is left as it is.
  class AsProcess {
   public:
    AsProcess();
    ~AsProcess();
    AsProcess(const AsProcess&) = delete;
    AsProcess& operator=(const AsProcess&) = delete;
    // False, with the last error set and the thread as before, when the
    // switch was refused.
    bool ok() const { return ok_; }

   private:
    bool ok_ = true;
    bool switched_ = false;
    bool switched_itself_ = false;  // the thread impersonated by its own call
    uid_t fsuid_ = 0;
    gid_t fsgid_ = 0;
    std::vector<gid_t> groups_;
  };

  // Makes the calling thread act as `token`. False, with the last error set
  // and the thread as it was before the call, when the switch is refused.
  static bool Impersonate(const UserToken& token);
  // Gives the calling thread back the process's own identity; true also
  // when it was not impersonating. False, with the last error set, when
  // the identity cannot be restored.
  static bool Revert();
  // True while the calling thread impersonates, or acts on files with ids
  // other than the process's.
  static bool IsImpersonating();
};
