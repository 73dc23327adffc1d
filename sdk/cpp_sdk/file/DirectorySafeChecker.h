// Lexical safety tests for a directory text: does it climb out of its base,
// is it rooted, is it nothing but a root, and does it name a folder the SDK
// treats as sensitive. The tests only look at the characters: no file is
// opened, no link resolved.
#pragma once

#include <string>

class DirectorySafeChecker {
 public:
  explicit DirectorySafeChecker(const std::string& directory);

  // The text holds "../" or "..\" (a final ".." with nothing after it does
  // not count).
  bool HasParentDirTraversal() const;
  // The text begins with a root (FileUtils::GetPathRoot): "X:" alone, "X:\"
  // or "X:/", or the two backslashes of a network path ("\\" followed by at
  // least one character).
  bool HasRoot() const;
  // The text is exactly its root; the empty text is its own empty root.
  bool IsRoot() const;

  // True for the sensitive system folders, compared after lowering the
  // ASCII letters: the program folders "/program files/" and
  // "/program files (x86)/" below the system root "/", and any
  // "/downloads/" folder at any depth below "/users/". Each must end with
  // its separator, and the text is taken literally ("\" is no separator
  // here, "." and ".." are not resolved). Texts longer than 4096 bytes are
  // never sensitive.
  static bool IsSensitiveSystemPath(const std::string& path);

 private:
  std::string directory_;
};
