// The programs that a Linux machine starts on its own, read under a root
// (the real root, or a fixture tree in tests; see RuntimeFolders::
// SystemRoot). They stand for Windows' service image paths, Run keys and
// scheduled tasks.
//
//   services   ExecStart= of the service units enabled under
//              /etc/systemd/system/*.wants/, the unit file looked up in
//              /etc/systemd/system, /lib/systemd/system and
//              /usr/lib/systemd/system
//   session    Exec= of the XDG autostart entries in /etc/xdg/autostart and
//              <home>/.config/autostart (a user's entry replaces the
//              system's of the same file name; Hidden=true ones are left out)
//   scheduled  the commands of /etc/crontab and /etc/cron.d/*, and
//              ExecStart= of the units that enabled timers start
//
// Each program is the first word of its command; a source that is missing
// or unreadable gives nothing.
#pragma once

#include <string>
#include <vector>

class LinuxAutostart {
 public:
  static std::vector<std::string> ServicePrograms(const std::string& root);
  // `home` is the user's home folder as the machine names it; empty for
  // the system's entries alone.
  static std::vector<std::string> SessionPrograms(const std::string& root, const std::string& home);
  static std::vector<std::string> ScheduledPrograms(const std::string& root);

  // The first word of a command, with shell quotes ("..." and '...') and
  // backslashes undone; empty for a command without one.
  static std::string FirstProgram(const std::string& command);
};
