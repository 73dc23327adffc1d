#include "file/SystemFolderProvider.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/RuntimeFolders.h"
#include "platform/SessionProvider.h"
#include "platform/UserToken.h"
#include "platform/WindowsFolders.h"

namespace {

// An absolute folder without trailing separators ("/" stays "/"); empty for
// anything else, which the XDG rules say to ignore.
std::string AbsoluteFolder(const std::string& value) {
  if (value.empty() || value[0] != '/') return {};
  std::string folder = value;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string EnvFolder(const char* name) {
  const char* value = std::getenv(name);
  return AbsoluteFolder(value != nullptr ? value : "");
}

// `set` when it is not empty, else <home>/<relative> without a trailing
// separator.
std::string FolderOr(const std::string& set, const std::string& home, std::string relative) {
  if (!set.empty()) return set;
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  return (home == "/" ? "" : home) + "/" + relative;
}

// The data and cache folders default to the profile folders that stand for
// AppData\Local and its Temp folder.
UserFolders FoldersOf(const std::string& home, const std::string& config,
                      const std::string& data, const std::string& cache) {
  const WindowsFolders profile = WindowsFolders::Current();
  return {home, FolderOr(config, home, ".config"), FolderOr(data, home, profile.local_app_data),
          FolderOr(cache, home, profile.temp)};
}

}  // namespace

std::string SystemFolderProvider::ProgramRoot() { return RuntimeFolders::ProgramRoot(); }

std::string SystemFolderProvider::StateDir() { return RuntimeFolders::StateDir(); }

uint32_t SystemFolderProvider::GetActiveSessionId() {
  const std::optional<std::vector<Session>> sessions = SessionProvider().Sessions();
  if (!sessions) return 0;
  for (const Session& session : *sessions) {
    if (session.active) return session.id;
  }
  return 0;
}

bool SystemFolderProvider::GetSessionUserFolders(uint32_t session_id, UserFolders& folders) {
  const std::optional<Session> session = SessionProvider().Find(session_id);
  if (!session || session->user.empty()) return false;
  if (session->uid == geteuid()) return GetProcessUserFolders(folders);
  if (geteuid() != 0) return false;
  const std::optional<UserToken> account = UserToken::ForUid(session->uid);
  if (!account) return false;
  const std::string home = AbsoluteFolder(account->home);
  if (home.empty()) return false;
  folders = FoldersOf(home, "", "", "");
  return true;
}

bool SystemFolderProvider::GetProcessUserFolders(UserFolders& folders) {
  std::string home = EnvFolder("HOME");
  if (home.empty()) home = AbsoluteFolder(UserToken::Current().home);
  if (home.empty()) return false;
  folders = FoldersOf(home, EnvFolder("XDG_CONFIG_HOME"), EnvFolder("XDG_DATA_HOME"),
                      EnvFolder("XDG_CACHE_HOME"));
  return true;
}
