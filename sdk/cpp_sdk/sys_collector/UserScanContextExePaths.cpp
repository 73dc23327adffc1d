// Executable paths from command lines.
#include "sys_collector/UserScanContext.h"

#include "base/StringOperation.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "platform/WindowsFolders.h"
#include "security/account/AccountUtils.h"
#include "sys_collector/HostSystemInfoCollector.h"

namespace {

constexpr char kExeSuffix[] = ".exe";
constexpr char kQuotesAndBlanks[] = "\" ";

// Replaces the first `variable` in `text` with `value`.
void ReplaceFirst(std::string& text, const std::string& variable, const std::string& value) {
  const size_t at = text.find(variable);
  if (at != std::string::npos) text.replace(at, variable.size(), value);
}

}  // namespace

std::set<std::string> UserScanContext::ExtractExePaths(const std::vector<std::string>& commands) {
  std::set<std::string> paths;
  StringOperation strings;
  for (const std::string& command : commands) {
    for (const std::string& piece : strings.Split(command, kExeSuffix)) {
      std::string path = MakeExePath(piece);
      if (!path.empty()) paths.insert(std::move(path));
    }
  }
  return paths;
}

std::set<std::string> UserScanContext::ExtractExePaths(
    const std::vector<std::u16string>& commands) {
  std::vector<std::string> texts;
  texts.reserve(commands.size());
  for (const std::u16string& command : commands) {
    texts.push_back(StringOperation::WStringToUtf8(command));
  }
  return ExtractExePaths(texts);
}

std::string UserScanContext::MakeExePath(const std::string& piece) {
  // Pieces that hold no path: the rest after a text's last ".exe", quotes
  // and blanks, and the arguments that follow a program, which begin with a
  // blank (after the program's closing quote) and name no drive.
  if (piece.find_first_not_of(kQuotesAndBlanks) == std::string::npos) return "";
  if (piece[piece.find_first_not_of('"')] == ' ' && piece.find(':') == std::string::npos) {
    return "";
  }

  std::string text = piece + kExeSuffix;
  if (text.size() > 2 && text[0] == '"') {
    text.erase(0, text.find_first_not_of(kQuotesAndBlanks, 1));
  }
  if (text.size() > 2 && text[0] == ' ') {
    // Starts the path at its drive letter.
    text.erase(0, text.find(':', 1) - 1);
  }
  return ExpandPathVariables(text);
}

std::string UserScanContext::ExpandPathVariables(const std::string& path) {
  const WindowsFolders folders = WindowsFolders::Current();
  std::string text = path;
  ReplaceFirst(text, WinDirMacro, HostSystemInfoCollector::GetWindowsDirLower());
  ReplaceFirst(text, ProgramFilesX86Macro, folders.program_files_x86);
  ReplaceFirst(text, ProgramFilesMacro, folders.program_files);
  if (text.find(LocalAppDataMacro) != std::string::npos) {
    // Without a user there is no folder to put in.
    const std::string home = AccountUtils::GetUserHomeDir(userName);
    if (!home.empty()) ReplaceFirst(text, LocalAppDataMacro, home + folders.local_app_data);
  }
  return text;
}
