// Service units for systemd, for installs on machines that systemd manages.
//
// Every value is written so that systemd reads back exactly the text it was
// given: words of ExecStart= and assignments of Environment= go in double
// quotes with "\" and """ escaped, "%" doubled (systemd expands "%"
// specifiers on the whole line first), "$" doubled in arguments (systemd
// substitutes variables there), and every byte outside printable ASCII as
// "\xNN", which systemd turns back into that byte. The unit file is plain
// ASCII.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SystemdUnit {
 public:
  // The unit file name of a service: the name escaped as systemd-escape
  // does (ASCII letters, digits, ":", "_" and "." stay, a leading "." and
  // every other byte become "\xNN"), then ".service".
  static std::string FileName(const std::string& service_name);

  // One argument of ExecStart=, quoted.
  static std::string QuoteArgument(const std::string& word);
  // One "NAME=value" of Environment=, quoted.
  static std::string QuoteAssignment(const std::string& assignment);

  // The unit of a service that runs `argv` (argv[0] the program's absolute
  // path) with `environment` ("NAME=value" entries) set: described by
  // `description`, started once systemd reaches the multi-user target, not
  // restarted, and on stop SIGTERM for the main process only, which ends
  // the processes it started itself. Empty, with ERROR_INVALID_NAME set,
  // when the program path is not absolute or holds "$": systemd takes the
  // program path literally but substitutes variables in argv[0], so no
  // quoting serves both.
  static std::string Text(const std::string& description, const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment);

  // True when systemd manages the machine (`systemd_dir`, its
  // /run/systemd/system, is a folder) and the caller may write `unit_dir`.
  static bool Usable(const std::string& systemd_dir, const std::string& unit_dir);

  // Writes <unit_dir>/<file_name> (0644) and enables it for boot with the
  // link <unit_dir>/multi-user.target.wants/<file_name>, as systemctl enable
  // does. ERROR_ALREADY_EXISTS when a unit of that name is there already,
  // ERROR_FILENAME_EXCED_RANGE for a name systemd would not take; on any
  // failure nothing is left behind.
  static uint32_t Install(const std::string& unit_dir, const std::string& file_name,
                          const std::string& text);
  // Removes the unit and its boot link; what is missing already is skipped.
  static void Remove(const std::string& unit_dir, const std::string& file_name);
};
