#include "agent_identity/process_trust.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ProcessInformation.h"

namespace korva::agent_identity {
namespace {

std::optional<uid_t> account_uid(const std::string& user_name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(user_name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->pw_uid;
}

bool safe_entry(const struct stat& info, uid_t uid) {
  if (info.st_uid != 0 && info.st_uid != uid) return false;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
}

// The command line's second word, when it is not an option.
std::string script_word(const std::string& command_line) {
  const size_t end = command_line.find(' ');
  if (end == std::string::npos) return {};
  std::string rest = command_line.substr(end + 1);
  rest = rest.substr(0, rest.find(' '));
  if (rest.empty() || rest.front() == '-') return {};
  return rest;
}

}  // namespace

bool only_writable_by(const std::string& path, uid_t uid) {
  std::filesystem::path at = std::filesystem::path(path).lexically_normal();
  if (!at.is_absolute()) return false;
  for (;;) {
    struct stat info {};
    if (lstat(at.c_str(), &info) != 0 || !safe_entry(info, uid)) return false;
    if (at == at.root_path()) return true;
    at = at.parent_path();
  }
}

bool may_start_agent(uint32_t pid, const std::string& command_line, const std::string& user_name,
                     std::string* why) {
  const std::unique_ptr<ProcessInformation> process = ProcessInformation::OpenOnRealRoot(pid);
  const std::optional<uid_t> uid = process ? process->EffectiveUid() : std::nullopt;
  if (!uid) {
    *why = "its account cannot be read";
    return false;
  }
  const std::optional<uid_t> identity_uid = account_uid(user_name);
  if (!identity_uid || *identity_uid != *uid) {
    *why = "it runs as uid " + std::to_string(*uid) + ", the identity is " + user_name + "'s";
    return false;
  }
  const std::optional<std::string> image = process->ImagePath();
  if (!image || !only_writable_by(*image, *uid)) {
    *why = "its executable " + image.value_or("(unknown)") + " is writable by another account";
    return false;
  }
  const std::string script = script_word(command_line);
  if (!script.empty()) {
    std::filesystem::path file(script);
    if (file.is_relative()) {
      const std::optional<std::string> folder = process->CurrentDirectory();
      if (!folder) {
        *why = "its current folder cannot be read";
        return false;
      }
      file = *folder / file;
    }
    // The file a link leads to is the one that runs.
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    if (!error && std::filesystem::is_regular_file(real, error) &&
        !only_writable_by(real, *uid)) {
      *why = "its script " + real.string() + " is writable by another account";
      return false;
    }
  }
  return true;
}

}  // namespace korva::agent_identity
