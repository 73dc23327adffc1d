// INI files in the manner of the Windows profile-string functions
// (GetPrivateProfileString, WritePrivateProfileString).
//
// A file is lines of "[section]" headers and "key=value" entries; lines
// starting with ";" are comments. Section and key names compare without
// regard to ASCII letter case, with surrounding blanks ignored; a value is
// the text after the first "=", trimmed, with one pair of enclosing quotes
// removed. The first matching section and key count. Files are read with or
// without CR before LF and written with LF.
//
// Writes replace the whole file atomically and are serialised within the
// process. Names and values that would change the file's structure (a line
// break anywhere, "]" in a section, "=" in a key, an empty key) are refused.
#pragma once

#include <optional>
#include <string>

class ProfileIni {
 public:
  // The value of `key` in `section`; none when the file, the section or the
  // key is missing or the file cannot be read.
  static std::optional<std::string> Read(const std::string& file, const std::string& section,
                                         const std::string& key);
  // Sets the key, adding the section at the end of the file and the key at
  // the end of its section when missing; a missing file is created 0640 (its
  // folder is not). False with the thread's last error set on failure.
  static bool Write(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value);
  // Removes the key; a missing file, section or key is already removed.
  static bool DeleteKey(const std::string& file, const std::string& section,
                        const std::string& key);
};
