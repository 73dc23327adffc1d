// The per-user context of the quick-scan collectors: the values of a
// registry key, of the machine or of the current session's user, and the
// executable paths named by command lines.
//
// A context is made from a copy of the user name for one collector call and
// discarded after it. The name fills "%localappdata%" and the log lines; the
// current user's registry is always that of the current session's user
// (AccountUtils::GetCurrentSessionId), whatever the name says. Paths are
// composed from WindowsFolders. Nothing is kept between calls.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/RegistryTypes.h"

class UserScanContext {
 public:
  explicit UserScanContext(std::string user_name) : userName(std::move(user_name)) {}

  // The data of every value of `path` below HKEY_LOCAL_MACHINE, or, for any
  // other root, below the hive of the current session's user
  // (HKEY_USERS\<that user's SID>). Empty, after an error line, when there is
  // no session user or the key cannot be opened.
  std::vector<std::u16string> GetAllValueByKeyPath(HKEY root, const std::string& path);
  // Appends the data of each value of the open key (not of its subkeys) as
  // a text up to its first zero unit, whatever the value's type. Values of
  // more than 256 bytes are passed over.
  void traverseRegistry(HKEY key, std::vector<std::u16string>& values);

  // The executable paths in `commands`: each text is cut at every ".exe"
  // (letter case counts) and each piece made a path by MakeExePath.
  std::set<std::string> ExtractExePaths(const std::vector<std::string>& commands);
  std::set<std::string> ExtractExePaths(const std::vector<std::u16string>& commands);
  // The piece with ".exe" appended, its leading quotes and, before a drive
  // letter, its leading blanks cut off, and its path variables expanded.
  // Empty for a piece that holds no path: one of quotes and blanks only, or
  // one that begins with a blank (after its leading quotes) and holds no ":"
  // (the arguments after a program).
  std::string MakeExePath(const std::string& piece);
  // Expands the first "%windir%" (the Windows folder in lower case), then
  // "%ProgramFiles(x86)%", "%ProgramFiles%" (their folders) and
  // "%localappdata%" (the user's local application data folder; kept
  // without a user name), each where it stands. Letter case counts; other
  // variables stay.
  std::string ExpandPathVariables(const std::string& path);

  std::string userName;
};
