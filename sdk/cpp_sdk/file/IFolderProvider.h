// Where PredefineDir learns the folders its macros stand for. The system's
// provider is SystemFolderProvider; tests hand in their own.
#pragma once

#include <cstdint>
#include <string>

// A user's own folders: the home folder and the XDG base folders (each an
// absolute path without a trailing separator).
struct UserFolders {
  std::string home;
  std::string config;  // $XDG_CONFIG_HOME, by default <home>/.config
  // $XDG_DATA_HOME and $XDG_CACHE_HOME; by default the folders below <home>
  // that stand for AppData\Local and its Temp folder (platform/WindowsFolders.h:
  // <home>/.local/share and <home>/.cache).
  std::string data;
  std::string cache;
};

class IFolderProvider {
 public:
  virtual ~IFolderProvider() = default;

  // The folder of the running executable; empty when it cannot be learned.
  virtual std::string ProgramRoot() = 0;
  // The agent's state folder.
  virtual std::string StateDir() = 0;
  // The session of the user at the machine; 0 when no user session is
  // active.
  virtual uint32_t GetActiveSessionId() = 0;
  // The folders of the user of session `session_id`; false when they cannot
  // be learned.
  virtual bool GetSessionUserFolders(uint32_t session_id, UserFolders& folders) = 0;
  // The folders of the account the process runs as; false when they cannot
  // be learned.
  virtual bool GetProcessUserFolders(UserFolders& folders) = 0;
};
