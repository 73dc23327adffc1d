// The folders of this machine for PredefineDir: the program root and state
// folder of RuntimeFolders, and the home and XDG base folders of the user.
#pragma once

#include "file/IFolderProvider.h"

class SystemFolderProvider : public IFolderProvider {
 public:
  std::string ProgramRoot() override;
  std::string StateDir() override;
  uint32_t GetActiveSessionId() override;
  bool GetSessionUserFolders(uint32_t session_id, UserFolders& folders) override;
  // $HOME (else the account's home folder from the user database) and the
  // XDG variables of this process where they hold absolute paths.
  bool GetProcessUserFolders(UserFolders& folders) override;
};
