// The folders of this machine for PredefineDir: the program root and state
// folder of RuntimeFolders, and the home and XDG base folders of the user of
// the active session (SessionProvider) or of the process's own account.
#pragma once

#include "file/IFolderProvider.h"

class SystemFolderProvider : public IFolderProvider {
 public:
  std::string ProgramRoot() override;
  std::string StateDir() override;
  // The first active session in the provider's list; 0 when there is none.
  uint32_t GetActiveSessionId() override;
  // The session user's home folder from the account database and the XDG
  // folders' default places below it; the process's own folders when the
  // session user is the process's account. Reading another user's folders
  // takes root, as taking another user's token does; other callers get
  // false.
  bool GetSessionUserFolders(uint32_t session_id, UserFolders& folders) override;
  // $HOME (else the account's home folder) and the XDG variables of this
  // process where they hold absolute paths.
  bool GetProcessUserFolders(UserFolders& folders) override;
};
