#include "file/SystemFolderProvider.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/RuntimeFolders.h"

namespace {

// An absolute folder without trailing separators ("/" stays "/"); empty for
// anything else, which the XDG rules say to ignore.
std::string AbsoluteFolder(const char* value) {
  if (value == nullptr || value[0] != '/') return {};
  std::string folder(value);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string HomeOfUid(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return AbsoluteFolder(found->pw_dir);
}

// `variable` when it holds an absolute folder, else <home>/<fallback>.
std::string XdgFolder(const char* variable, const std::string& home, const char* fallback) {
  std::string folder = AbsoluteFolder(std::getenv(variable));
  if (!folder.empty()) return folder;
  return (home == "/" ? "" : home) + "/" + fallback;
}

}  // namespace

std::string SystemFolderProvider::ProgramRoot() { return RuntimeFolders::ProgramRoot(); }

std::string SystemFolderProvider::StateDir() { return RuntimeFolders::StateDir(); }

uint32_t SystemFolderProvider::GetActiveSessionId() { return 0; }

bool SystemFolderProvider::GetSessionUserFolders(uint32_t, UserFolders&) { return false; }

bool SystemFolderProvider::GetProcessUserFolders(UserFolders& folders) {
  std::string home = AbsoluteFolder(std::getenv("HOME"));
  if (home.empty()) home = HomeOfUid(geteuid());
  if (home.empty()) return false;
  folders.home = home;
  folders.config = XdgFolder("XDG_CONFIG_HOME", home, ".config");
  folders.data = XdgFolder("XDG_DATA_HOME", home, ".local/share");
  folders.cache = XdgFolder("XDG_CACHE_HOME", home, ".cache");
  return true;
}
