// The Linux folders that stand for the Windows folders composed from the
// system drive or from a user's profile ("C:\Users", "C:\Windows\System32\",
// "AppData\Local", ...). This is the one table of them: everything that would
// build such a path on Windows takes its folder from here, and the user
// folders of PredefineDir use its profile entries too.
//
// The table is a setting of the process: Install replaces it (a test may
// install Windows values to reproduce Windows paths). Machine folders are
// absolute; profile folders are relative to a user's home folder. Entries
// that Windows callers use with a trailing separator keep one here.
#pragma once

#include <string>

struct WindowsFolders {
  std::string users = "/home";                           // "<drive>:\Users"
  std::string windows = "/";                             // the Windows folder
  std::string system = "/usr/lib/";                      // "<drive>:\Windows\System\"
  std::string system32 = "/usr/bin/";                    // "<drive>:\Windows\System32\"
  std::string tasks;  // "<drive>:\Windows\System32\Tasks"; empty: "<state folder>/tasks"
  std::string program_files = "/opt";                    // "<drive>:\Program Files"
  std::string program_files_x86 = "/opt";                // "<drive>:\Program Files (x86)"
  std::string local_app_data = ".local/share";           // "<profile>\AppData\Local"
  std::string temp = ".cache/";                          // "<profile>\AppData\Local\Temp\"
  std::string recent = ".local/share/RecentDocuments/";  // "<profile>\Recent\"

  // The table in force, its `tasks` filled in when the table leaves it
  // empty (the state folder is read at each call).
  static WindowsFolders Current();
  // Puts `folders` in force for the whole process.
  static void Install(const WindowsFolders& folders);
};
