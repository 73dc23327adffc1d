#include "platform/SessionProvider.h"

#include <dirent.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"
#include "platform/UserToken.h"

namespace {

constexpr char kFixedUserSetting[] = "KORVA_SESSION_USER";
constexpr uint32_t kCountedIdBit = 0x80000000u;
constexpr char kConsoleStation[] = "Console";
constexpr char kServicesStation[] = "Services";

constexpr char kLoginPath[] = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
constexpr char kProductPrefix[] = "KORVA_";
constexpr char kRunDirSetting[] = "KORVA_RUN_DIR";
// Variables taken from the session's processes.
constexpr const char* kSessionVariables[] = {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                                             "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"};

std::string ShellOf(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &pw, buffer, sizeof(buffer), &found) != 0 || found == nullptr ||
      found->pw_shell == nullptr) {
    return std::string();
  }
  return found->pw_shell;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsSocket(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number below `limit`, or nullopt.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t limit) {
  if (!AllDigits(text) || text.size() > 10) return std::nullopt;
  uint64_t value = std::stoull(text);
  if (value >= limit) return std::nullopt;
  return value;
}

// The id of a logind session named `name`: "12" is 12, "c3" is 0x80000003.
std::optional<uint32_t> LogindId(const std::string& name) {
  if (name.size() > 1 && name[0] == 'c') {
    std::optional<uint64_t> n = ParseNumber(name.substr(1), kCountedIdBit);
    if (!n) return std::nullopt;
    return static_cast<uint32_t>(kCountedIdBit | *n);
  }
  std::optional<uint64_t> n = ParseNumber(name, kCountedIdBit);
  if (!n || *n == 0) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// NAME of a "NAME=value" entry.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

bool IsLocaleVariable(const std::string& name) {
  return name == "LANG" || name.rfind("LC_", 0) == 0;
}

bool IsWanted(const std::string& name) {
  if (IsLocaleVariable(name)) return true;
  return std::find_if(std::begin(kSessionVariables), std::end(kSessionVariables),
                      [&name](const char* wanted) { return name == wanted; }) !=
         std::end(kSessionVariables);
}

// Adds the wanted entries of a NUL-separated environment file that are not
// known yet.
void TakeFromEnvironFile(const std::string& path, std::map<std::string, std::string>& found) {
  std::ifstream in(path, std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = entry.substr(0, eq);
    if (IsWanted(name)) found.emplace(name, entry.substr(eq + 1));
  }
}

// The first value of a "Key:" line of /proc/<pid>/status, e.g. the real uid.
std::optional<uid_t> StatusUid(const std::string& status_path) {
  std::ifstream in(status_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    uint64_t uid = 0;
    if (fields >> uid) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

}  // namespace

SessionProvider::SessionProvider() {
  const std::string root = RuntimeFolders::SystemRoot();
  sources_.logind_dir = root + "/run/systemd/sessions";
  sources_.utmp_path = root + "/run/utmp";
  sources_.proc_dir = root + "/proc";
  sources_.user_runtime_dir = root + "/run/user";
  if (const char* user = secure_getenv(kFixedUserSetting)) sources_.fixed_user = user;
}

SessionProvider::SessionProvider(Sources sources) : sources_(std::move(sources)) {}

SessionProvider::SessionProvider(std::vector<Session> sessions) : fixture_(std::move(sessions)) {}

std::optional<std::vector<Session>> SessionProvider::LogindSessions() const {
  std::vector<Session> sessions;
  DIR* dir = opendir(sources_.logind_dir.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return sessions;
    SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  while (struct dirent* entry = readdir(dir)) {
    std::optional<uint32_t> id = LogindId(entry->d_name);
    if (!id) continue;  // ".", "..", the "<id>.ref" pipes
    std::ifstream in(sources_.logind_dir + "/" + entry->d_name);
    std::map<std::string, std::string> record;
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) record[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Greeters, lock screens and background sessions are no user's desktop.
    if (record["CLASS"].rfind("user", 0) != 0 && !record["CLASS"].empty()) continue;
    std::optional<uint64_t> uid = ParseNumber(record["UID"], 0xFFFFFFFFu);
    if (!uid || record["USER"].empty()) continue;

    Session session;
    session.id = *id;
    session.logind_id = entry->d_name;
    session.user = record["USER"];
    session.uid = static_cast<uid_t>(*uid);
    session.active = record["ACTIVE"] == "1" && record["STATE"] == "active";
    session.seat = record["SEAT"];
    session.tty = record["TTY"];
    session.display = record["DISPLAY"];
    session.type = record["TYPE"];
    session.remote = record["REMOTE"] == "1";
    session.station = session.seat == "seat0" && !session.remote ? kConsoleStation : session.tty;
    if (std::optional<uint64_t> leader = ParseNumber(record["LEADER"], 0x80000000u)) {
      session.leader = static_cast<pid_t>(*leader);
    }
    sessions.push_back(std::move(session));
  }
  closedir(dir);
  std::sort(sessions.begin(), sessions.end(),
            [](const Session& a, const Session& b) { return a.id < b.id; });
  return sessions;
}

std::optional<std::vector<Session>> SessionProvider::UtmpSessions() const {
  std::vector<Session> sessions;
  FILE* in = fopen(sources_.utmp_path.c_str(), "rbe");
  if (in == nullptr) {
    if (errno == ENOENT) return sessions;
    SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  struct utmp record;
  while (fread(&record, sizeof(record), 1, in) == 1) {
    if (record.ut_type != USER_PROCESS) continue;
    std::string user(record.ut_user, strnlen(record.ut_user, sizeof(record.ut_user)));
    std::optional<UserToken> account = UserToken::ForName(user);
    if (!account) continue;
    uint32_t id = record.ut_session != 0 ? static_cast<uint32_t>(record.ut_session)
                                         : static_cast<uint32_t>(record.ut_pid);
    if (id == 0) continue;
    std::string host(record.ut_host, strnlen(record.ut_host, sizeof(record.ut_host)));

    Session session;
    session.id = id;
    session.user = user;
    session.uid = account->uid;
    session.leader = record.ut_pid;
    session.active = record.ut_pid > 0 &&
                     Exists(sources_.proc_dir + "/" + std::to_string(record.ut_pid));
    session.tty.assign(record.ut_line, strnlen(record.ut_line, sizeof(record.ut_line)));
    session.station = session.tty;
    if (!host.empty() && host[0] == ':') {
      session.display = host;
    } else {
      session.remote = !host.empty();
    }
    sessions.push_back(std::move(session));
  }
  fclose(in);
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const Session& a, const Session& b) { return a.id < b.id; });
  return sessions;
}

std::optional<Session> SessionProvider::FixedSession(const std::vector<Session>& listed) const {
  if (sources_.fixed_user.empty()) return std::nullopt;
  std::optional<UserToken> account = UserToken::ForName(sources_.fixed_user);
  if (!account) return std::nullopt;
  Session session;
  session.id = 1;
  for (const Session& other : listed) session.id = std::max(session.id, other.id + 1);
  session.user = account->user;
  session.uid = account->uid;
  session.active = true;
  session.station = kConsoleStation;
  return session;
}

std::optional<std::vector<Session>> SessionProvider::Sessions() const {
  if (fixture_) return fixture_;
  std::optional<std::vector<Session>> users = LogindSessions();
  if (!users) return std::nullopt;
  if (users->empty()) {
    users = UtmpSessions();
    if (!users) return std::nullopt;
  }
  bool any_active = std::any_of(users->begin(), users->end(),
                                [](const Session& s) { return s.active; });
  if (!any_active) {
    if (std::optional<Session> fixed = FixedSession(*users)) users->push_back(*fixed);
  }
  Session services;
  services.station = kServicesStation;
  std::vector<Session> sessions{std::move(services)};
  sessions.insert(sessions.end(), std::make_move_iterator(users->begin()),
                  std::make_move_iterator(users->end()));
  return sessions;
}

std::optional<Session> SessionProvider::Find(uint32_t id) const {
  std::optional<std::vector<Session>> sessions = Sessions();
  if (!sessions) return std::nullopt;
  for (const Session& session : *sessions) {
    if (session.id == id) return session;
  }
  SetLastError(ERROR_CTX_WINSTATION_NOT_FOUND);
  return std::nullopt;
}

std::optional<UserToken> SessionProvider::QueryUserToken(uint32_t id) const {
  if (geteuid() != 0) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return std::nullopt;
  }
  std::optional<Session> session = Find(id);
  if (!session || session->user.empty()) {
    SetLastError(ERROR_NO_TOKEN);
    return std::nullopt;
  }
  std::optional<UserToken> token = UserToken::ForUid(session->uid);
  if (!token) SetLastError(ERROR_NO_TOKEN);
  return token;
}

std::vector<std::string> SessionProvider::ProcessEnvironment(const Session& session) const {
  std::map<std::string, std::string> found;
  // Processes of the session's user that logind counts in the session (their
  // audit session id is the logind id); only numeric logind ids have one.
  if (session.id < kCountedIdBit) {
    const std::string id_text = std::to_string(session.id);
    if (DIR* dir = opendir(sources_.proc_dir.c_str())) {
      std::vector<uint64_t> pids;
      while (struct dirent* entry = readdir(dir)) {
        if (std::optional<uint64_t> pid = ParseNumber(entry->d_name, 0x80000000u)) {
          pids.push_back(*pid);
        }
      }
      closedir(dir);
      std::sort(pids.begin(), pids.end());
      for (uint64_t pid : pids) {
        const std::string proc = sources_.proc_dir + "/" + std::to_string(pid);
        std::ifstream sessionid(proc + "/sessionid");
        std::string value;
        if (!(sessionid >> value) || value != id_text) continue;
        if (StatusUid(proc + "/status") != session.uid) continue;
        TakeFromEnvironFile(proc + "/environ", found);
      }
    }
  }
  if (session.leader > 0) {
    TakeFromEnvironFile(sources_.proc_dir + "/" + std::to_string(session.leader) + "/environ",
                        found);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : found) out.push_back(name + "=" + value);
  return out;
}

std::vector<std::string> SessionProvider::Environment(const Session& session,
                                                      const std::vector<std::string>& base) const {
  std::map<std::string, std::string> vars;
  for (const std::string& entry : ProcessEnvironment(session)) {
    size_t eq = entry.find('=');
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }

  if (std::optional<UserToken> account = UserToken::ForUid(session.uid)) {
    vars["HOME"] = account->home;
    vars["USER"] = account->user;
    vars["LOGNAME"] = account->user;
  } else {
    vars["USER"] = session.user;
    vars["LOGNAME"] = session.user;
  }
  const std::string runtime = sources_.user_runtime_dir + "/" + std::to_string(session.uid);
  if (!vars.count("XDG_RUNTIME_DIR") && Exists(runtime)) vars["XDG_RUNTIME_DIR"] = runtime;
  if (!vars.count("DBUS_SESSION_BUS_ADDRESS") && IsSocket(runtime + "/bus")) {
    vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + runtime + "/bus";
  }
  if (!vars.count("DISPLAY") && !session.display.empty()) vars["DISPLAY"] = session.display;
  if (!vars.count("WAYLAND_DISPLAY") && session.type == "wayland" &&
      Exists(runtime + "/wayland-0")) {
    vars["WAYLAND_DISPLAY"] = "wayland-0";
  }
  if (!vars.count("XAUTHORITY") && vars.count("DISPLAY") && vars.count("HOME") &&
      Exists(vars["HOME"] + "/.Xauthority")) {
    vars["XAUTHORITY"] = vars["HOME"] + "/.Xauthority";
  }

  const bool session_locale = std::any_of(vars.begin(), vars.end(), [](const auto& var) {
    return IsLocaleVariable(var.first);
  });
  // A login's own: a standard PATH and the account's shell.
  vars["PATH"] = kLoginPath;
  if (const std::string shell = ShellOf(session.uid); !shell.empty()) vars["SHELL"] = shell;

  // Of the caller's own environment only the product's settings and, when
  // the session has none, the locale pass: a root service's variables are
  // nothing a user's process should see.
  std::vector<std::string> env;
  for (const std::string& entry : base) {
    const std::string name = NameOf(entry);
    // Root's run folder is not the user's: its own ($XDG_RUNTIME_DIR/korva)
    // holds its locks.
    const bool product = name.rfind(kProductPrefix, 0) == 0 &&
                         !(name == kRunDirSetting && session.uid != 0);
    const bool locale = !session_locale && IsLocaleVariable(name);
    if ((product || locale) && !vars.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}
