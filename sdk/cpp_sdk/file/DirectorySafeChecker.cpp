#include "file/DirectorySafeChecker.h"

#include <string_view>

#include "base/StringOperation.h"
#include "file/FileUtils.h"

namespace {

// The system root is "/", so the sensitive folders are spelled below it with
// the platform separator.
constexpr std::string_view kProgramFiles = "/program files/";
constexpr std::string_view kProgramFilesX86 = "/program files (x86)/";
constexpr std::string_view kUsersFolder = "/users/";
constexpr std::string_view kDownloadsFolder = "/downloads/";

// Longer texts name no folder anyone should be asked about.
constexpr size_t kMaxSensitivePathLength = 4096;

// Whole-text match of "(/users/)(.+)(/downloads/)" in the ECMAScript
// grammar: one or more characters other than line terminators between the
// two folder names. Tested directly rather than with a regular expression,
// whose backtracking matcher recurses once per character and can exhaust a
// thread's stack on long texts.
bool IsUsersDownloadsFolder(std::string_view path) {
  if (path.size() <= kUsersFolder.size() + kDownloadsFolder.size()) return false;
  if (!path.starts_with(kUsersFolder) || !path.ends_with(kDownloadsFolder)) return false;
  const std::string_view between = path.substr(
      kUsersFolder.size(), path.size() - kUsersFolder.size() - kDownloadsFolder.size());
  return between.find_first_of("\n\r") == std::string_view::npos;
}

}  // namespace

DirectorySafeChecker::DirectorySafeChecker(const std::string& directory)
    : directory_(directory) {}

bool DirectorySafeChecker::HasParentDirTraversal() const {
  return directory_.find("../") != std::string::npos ||
         directory_.find("..\\") != std::string::npos;
}

bool DirectorySafeChecker::HasRoot() const {
  return !FileUtils::GetPathRoot(directory_).empty();
}

bool DirectorySafeChecker::IsRoot() const {
  return FileUtils::GetPathRoot(directory_) == directory_;
}

bool DirectorySafeChecker::IsSensitiveSystemPath(const std::string& path) {
  if (path.size() > kMaxSensitivePathLength) return false;
  const std::string lowered = StringOperation::ToLowerCopy(path);
  return lowered == kProgramFilesX86 || lowered == kProgramFiles ||
         IsUsersDownloadsFolder(lowered);
}
