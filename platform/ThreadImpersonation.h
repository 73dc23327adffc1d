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

#include "platform/UserToken.h"

class ThreadImpersonation {
 public:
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
