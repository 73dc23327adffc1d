// FileUtils: file-name rules and extensions, and path texts.
#include <set>
#include <string>

#include "base/StringOperation.h"
#include "file/FileUtils.h"

namespace {

constexpr size_t kMaxFileNameLength = 255;
constexpr const char* kRefusedNameCharacters = "/*?\"<>|";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Extensions of files that never run.
const std::set<std::string>& NonExecutableExtensions() {
  static const std::set<std::string> extensions = {
      "part", "download", "crdownload", "tmp",  "partial",    "identifier", "cache", "filepart",
      "dat",  "moz",      "log",        "hg-journal", "db-journal", "txt",  "pdb",
      "notanexecutable"};
  return extensions;
}

}  // namespace

bool FileUtils::IsValidFileName(const std::string& name) {
  if (name.empty() || name.size() > kMaxFileNameLength) return false;
  if (name.back() == '.') return false;
  return name.find_first_of(kRefusedNameCharacters) == std::string::npos;
}

std::string FileUtils::GetFileExtension(const std::string& path) {
  const std::string name = GetFileNameOfPath(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return std::string();
  return name.substr(dot + 1);
}

bool FileUtils::HasMultipleExtensions(const std::string& path) {
  const std::string name = GetFileNameOfPath(path);
  if (name.empty()) return false;
  const std::vector<std::string> parts = StringOperation().Split(name, ".");
  return parts.size() >= 3 && !parts.back().empty();
}

bool FileUtils::IsNonExecutableExtension(const std::string& name, bool no_extension) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos && no_extension) return true;
  const std::string extension =
      StringOperation::ToLowerCopy(dot == std::string::npos ? name : name.substr(dot + 1));
  // "invoice.pdf.txt" is not passed over as a text file.
  if (HasMultipleExtensions(name) && extension == "txt") return false;
  return NonExecutableExtensions().count(extension) != 0;
}

std::string FileUtils::GetFileGroup(const std::string& /*path*/) { return std::string(); }

std::string FileUtils::ParentDirOfPath(const std::string& path) {
  const size_t separator = LastSeparator(path);
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

bool FileUtils::ReplaceFileName(std::string& path, const std::string& name) {
  if (path.empty() || name.empty()) return false;
  const size_t separator = LastSeparator(path);
  path = separator == std::string::npos ? name : path.substr(0, separator + 1) + name;
  return true;
}

std::string FileUtils::GetPathRoot(const std::string& path) {
  if (path.size() == 2 && path[1] == ':') return path;
  if (path.size() > 2 && path[1] == ':' && IsSeparator(path[2])) return path.substr(0, 3);
  if (path.size() >= 3 && path[0] == '\\' && path[1] == '\\') return path.substr(0, 2);
  return std::string();
}
