// The group of the program's own processes.
//
// The ui process runs as the session user, not as root, yet must read what
// it needs to connect to the master (the client certificate, the encrypted
// client key and what decrypts it). Those files are 0640 with this group,
// and the installation puts the session users that may run the ui into it.
//
// The group is the one named by $KORVA_PROGRAM_GROUP, else the group
// "korva" when it exists, else the process's effective group (so that
// nothing is opened to anyone the process could not already reach).
#pragma once

#include <sys/types.h>

class ProgramGroup {
 public:
  static constexpr const char* kSettingName = "KORVA_PROGRAM_GROUP";
  static constexpr const char* kDefaultName = "korva";

  // Looked up on every call, so a changed setting applies at once.
  static gid_t Id();
};
