// The operating system's identification, /etc/os-release (else
// /usr/lib/os-release), read under a root (the real root, or a fixture tree
// in tests; see RuntimeFolders::SystemRoot).
//
// Lines are NAME=value; a value may be quoted with "..." (where \", \\, \$
// and \` stand for the character) or '...'. Comments and lines that are no
// assignment are passed over.
#pragma once

#include <map>
#include <optional>
#include <string>

class OsRelease {
 public:
  // The first of the two files that can be read under `root` ("" for the
  // real root). nullopt, with the last error set from the first file, when
  // neither can.
  static std::optional<OsRelease> Read(const std::string& root);

  // The unquoted value of `name`; nullopt when the file does not set it.
  std::optional<std::string> Get(const std::string& name) const;
  // PRETTY_NAME, or "Linux", the name the file format gives a system that
  // sets none.
  std::string PrettyName() const;

 private:
  std::map<std::string, std::string> fields_;
};
