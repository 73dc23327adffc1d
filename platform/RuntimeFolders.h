// The folders the agent runs from and keeps its state in.
//
//   program root  the folder of the running executable
//   state folder  $KORVA_STATE_DIR, else /var/lib/korva for root,
//                 else ~/.local/state/korva
//   run folder    $KORVA_RUN_DIR, else /run/korva for root,
//                 else $XDG_RUNTIME_DIR/korva, else /tmp/korva-<uid>
//                 (a process the master starts for a session without
//                 $XDG_RUNTIME_DIR is given a folder of root's run folder
//                 made for its account: EnsureUserRunDir)
//   system root   $KORVA_SYSTEM_ROOT, else the real root: the tree that
//                 facts about the machine (/proc, /sys, /run, /etc) are
//                 read under, so that tests can use fixture trees
//
// Nothing is cached: tests point the variables at their own folders.
#pragma once

#include <sys/types.h>

#include <string>

class RuntimeFolders {
 public:
  // Folder of /proc/self/exe without a trailing separator; empty on failure.
  static std::string ProgramRoot();
  static std::string StateDir();
  static std::string RunDir();
  // The run folder, made (0755) when it is missing. Empty, with the last
  // error set, unless it is a real folder (not a link) owned by the caller
  // that neither group nor others may write, since what lies in it (locks,
  // sockets) is trusted to be ours.
  static std::string EnsureRunDir();
  // The run folder root makes in its own for the account `uid`:
  // <run folder>/users/<uid>, owned by the account (group `gid`), 0700, in a
  // root-owned folder no other account may write. A user's process without
  // a session run folder would otherwise use /tmp/korva-<uid>, a name any
  // account can take first. Empty, with the last error set, on failure,
  // and unless the caller is root.
  static std::string EnsureUserRunDir(uid_t uid, gid_t gid);
  // `dir`, made with `mode` when missing; false, with the last error set,
  // unless it is a real folder (not a link) owned by the caller that
  // neither group nor others may write.
  static bool EnsureOwnFolder(const std::string& dir, mode_t mode);
  // The prefix to put before an absolute system path: empty for the real
  // root, else $KORVA_SYSTEM_ROOT without a trailing "/".
  static std::string SystemRoot();
};
