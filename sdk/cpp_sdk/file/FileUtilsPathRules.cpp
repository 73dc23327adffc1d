// Path validation rules of FileUtils: drive-letter case and dot segments.
#include <string_view>

#include "file/FileUtils.h"

namespace {

// Characters a segment of a drive path may not hold: \ / : * ? " < > |
bool IsSegmentChar(char c) {
  return std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whole-text match of  ^[a-zA-Z]:S([^\\/:*?"<>|]+S)*[^\\/:*?"<>|]*$  where S
// is `separator`: one backslash for a plain path, two for the escaped form a
// path takes inside a JSON string. Written as a loop because the library's
// regular expressions recurse once per character and overflow the stack on
// long texts.
bool IsDrivePath(std::string_view path, std::string_view separator) {
  if (path.size() < 2 || !IsAsciiLetter(path[0]) || path[1] != ':') return false;
  if (path.substr(2, separator.size()) != separator) return false;
  size_t segment_length = 0;
  for (size_t i = 2 + separator.size(); i < path.size();) {
    if (path.substr(i, separator.size()) == separator) {
      if (segment_length == 0) return false;  // inner segments are never empty
      segment_length = 0;
      i += separator.size();
    } else if (IsSegmentChar(path[i])) {
      ++segment_length;
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void FileUtils::UpperCaseDriveLetter(std::string& path) {
  if (!IsDrivePath(path, "\\") && !IsDrivePath(path, "\\\\")) return;
  // Both forms put ":" second, so this upper-cases exactly the drive letter.
  const size_t end = path.find_first_of(":\\");
  if (end == std::string::npos) return;
  for (size_t i = 0; i <= end; ++i) {
    if (path[i] >= 'a' && path[i] <= 'z') path[i] = static_cast<char>(path[i] - ('a' - 'A'));
  }
}

bool FileUtils::HasDotSegment(const std::string& path) {
  return path.find("./") != std::string::npos || path.find(".\\") != std::string::npos ||
         path.find("..") != std::string::npos;
}
