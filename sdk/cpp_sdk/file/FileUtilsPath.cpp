// Path helpers of FileUtils.
#include "file/FileUtils.h"

std::string FileUtils::GetPathSeparator() { return "/"; }

std::u16string FileUtils::GetPathSeparatorW() { return u"/"; }

std::string FileUtils::JoinPath(const std::vector<std::string>& parts, bool trailing,
                                bool leading) {
  const std::string sep = GetPathSeparator();
  std::string result;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 || leading) result += sep;
    result += parts[i];
  }
  if (trailing) result += sep;
  return result;
}
