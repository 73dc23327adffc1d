// The folders the agent runs from and keeps its state in.
//
//   program root  the folder of the running executable
//   state folder  $KORVA_STATE_DIR, else /var/lib/korva for root,
//                 else ~/.local/state/korva
//   run folder    $KORVA_RUN_DIR, else /run/korva for root,
//                 else $XDG_RUNTIME_DIR/korva, else /tmp/korva-<uid>
//
// Nothing is cached: tests point the variables at their own folders.
#pragma once

#include <string>

class RuntimeFolders {
 public:
  // Folder of /proc/self/exe without a trailing separator; empty on failure.
  static std::string ProgramRoot();
  static std::string StateDir();
  static std::string RunDir();
};
