#include "platform/LocalAccounts.h"

#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "platform/ChildProcess.h"
#include "platform/LastError.h"

namespace {

constexpr char kPasswdFile[] = "/etc/passwd";
constexpr char kShadowFile[] = "/etc/shadow";
constexpr char kGroupFile[] = "/etc/group";
constexpr char kLoginDefsFile[] = "/etc/login.defs";
constexpr char kUsermod[] = "/usr/sbin/usermod";
constexpr char kAdminGroupsSetting[] = "KORVA_ADMIN_GROUPS";
constexpr char kDefaultAdminGroups[] = "sudo,wheel,admin";
constexpr uid_t kDefaultUidMin = 1000;
constexpr uid_t kDefaultUidMax = 60000;
constexpr uint32_t kUsermodWaitMs = 60000;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Lines beginning with "+" or "-" are NIS compatibility entries, no local
// accounts.
bool IsLocalName(const char* name) { return name[0] != '\0' && name[0] != '+' && name[0] != '-'; }

// Calls `next(file, buffer, size)`, an fget*ent_r bound to its record, for
// every entry of `path` and hands each to `take`. glibc puts the stream back
// when an entry does not fit, so the entry is read again with a larger
// buffer. ENOENT of the open is handed back as it is, for callers to whom a
// missing file means an empty one.
template <typename Next, typename Take>
int ReadEntries(const char* path, Next next, Take take) {
  File file(fopen(path, "re"));
  if (!file) return errno;
  std::vector<char> buffer(16384);
  for (;;) {
    int err = next(file.get(), buffer.data(), buffer.size());
    if (err == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == ENOENT) return 0;  // the end of the file
    if (err != 0) return err;
    take();
  }
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

}  // namespace

bool LocalAccount::IsDisabled(long today) const {
  return locked || (expire_day >= 0 && expire_day <= today);
}

LocalAccounts::LocalAccounts() {
  const char* setting = secure_getenv(kAdminGroupsSetting);
  admin_groups_ = SplitList(setting != nullptr ? setting : kDefaultAdminGroups);
}

LocalAccounts::LocalAccounts(std::vector<std::string> admin_groups)
    : admin_groups_(std::move(admin_groups)) {}

uint32_t LocalAccounts::List(unsigned facts, std::vector<LocalAccount>& accounts) const {
  std::vector<LocalAccount> found;
  if (uint32_t status = ReadPasswd(found); status != NERR_Success) return status;
  if (uint32_t status = ReadFacts(facts, found); status != NERR_Success) return status;
  accounts = std::move(found);
  return NERR_Success;
}

uint32_t LocalAccounts::Find(const std::string& name, unsigned facts,
                             LocalAccount& account) const {
  std::vector<LocalAccount> all;
  if (uint32_t status = ReadPasswd(all); status != NERR_Success) return status;
  auto it = std::find_if(all.begin(), all.end(),
                         [&name](const LocalAccount& a) { return a.name == name; });
  if (it == all.end()) return NERR_UserNotFound;
  std::vector<LocalAccount> one{std::move(*it)};
  if (uint32_t status = ReadFacts(facts, one); status != NERR_Success) return status;
  account = std::move(one.front());
  return NERR_Success;
}

uint32_t LocalAccounts::ReadPasswd(std::vector<LocalAccount>& accounts) const {
  struct passwd entry;
  struct passwd* result = nullptr;
  int err = ReadEntries(
      kPasswdFile,
      [&](FILE* file, char* buffer, size_t size) {
        return fgetpwent_r(file, &entry, buffer, size, &result);
      },
      [&] {
        if (!IsLocalName(entry.pw_name)) return;
        LocalAccount account;
        account.name = entry.pw_name;
        account.uid = entry.pw_uid;
        account.gid = entry.pw_gid;
        account.home = entry.pw_dir;
        accounts.push_back(std::move(account));
      });
  return err == 0 ? NERR_Success : WinErrorFromErrno(err);
}

uint32_t LocalAccounts::ReadFacts(unsigned facts, std::vector<LocalAccount>& accounts) const {
  if (facts & kShadow) {
    if (uint32_t status = ReadShadow(accounts); status != NERR_Success) return status;
  }
  if (facts & kGroups) return ReadAdministrators(accounts);
  return NERR_Success;
}

uint32_t LocalAccounts::ReadShadow(std::vector<LocalAccount>& accounts) const {
  struct spwd entry;
  struct spwd* result = nullptr;
  std::set<std::string> seen;
  int err = ReadEntries(
      kShadowFile,
      [&](FILE* file, char* buffer, size_t size) {
        return fgetspent_r(file, &entry, buffer, size, &result);
      },
      [&] {
        // The first line of a name counts, as for the account itself.
        if (!seen.insert(entry.sp_namp).second) return;
        for (LocalAccount& account : accounts) {
          if (account.name != entry.sp_namp) continue;
          account.locked = entry.sp_pwdp != nullptr && entry.sp_pwdp[0] == '!';
          account.last_change_day = entry.sp_lstchg;
          account.expire_day = entry.sp_expire;
        }
      });
  // Without a shadow file the passwords live in /etc/passwd: nothing locked.
  if (err == ENOENT) return NERR_Success;
  return err == 0 ? NERR_Success : WinErrorFromErrno(err);
}

uint32_t LocalAccounts::ReadAdministrators(std::vector<LocalAccount>& accounts) const {
  struct group entry;
  struct group* result = nullptr;
  std::set<gid_t> admin_gids;
  std::set<std::string> admin_members;
  int err = ReadEntries(
      kGroupFile,
      [&](FILE* file, char* buffer, size_t size) {
        return fgetgrent_r(file, &entry, buffer, size, &result);
      },
      [&] {
        if (std::find(admin_groups_.begin(), admin_groups_.end(), entry.gr_name) ==
            admin_groups_.end()) {
          return;
        }
        admin_gids.insert(entry.gr_gid);
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
          admin_members.insert(*member);
        }
      });
  if (err != 0 && err != ENOENT) return WinErrorFromErrno(err);
  for (LocalAccount& account : accounts) {
    account.administrator = account.uid == 0 || admin_gids.count(account.gid) != 0 ||
                            admin_members.count(account.name) != 0;
  }
  return NERR_Success;
}

std::pair<uid_t, uid_t> LocalAccounts::UserIdRange() {
  std::pair<uid_t, uid_t> range{kDefaultUidMin, kDefaultUidMax};
  std::ifstream in(kLoginDefsFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    unsigned long value = 0;
    if (!(fields >> key >> value) || value > 0xFFFFFFFEul) continue;
    if (key == "UID_MIN") range.first = static_cast<uid_t>(value);
    if (key == "UID_MAX") range.second = static_cast<uid_t>(value);
  }
  return range;
}

uint32_t LocalAccounts::Lock(const std::string& name) const { return RunUsermod("-L", name); }

uint32_t LocalAccounts::Unlock(const std::string& name) const { return RunUsermod("-U", name); }

uint32_t LocalAccounts::RunUsermod(const char* option, const std::string& name) const {
  // The name becomes an argument: only an existing account's, and never one
  // that usermod could take for an option.
  LocalAccount account;
  if (name.empty() || name[0] == '-') return NERR_UserNotFound;
  if (uint32_t status = Find(name, kPasswd, account); status != NERR_Success) return status;
  if (geteuid() != 0) return ERROR_ACCESS_DENIED;

  LaunchSpec spec;
  spec.program = kUsermod;
  spec.search_path = false;
  spec.argv = {"usermod", option, "--", name};
  spec.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
  spec.stdin_fd = spec.stdout_fd = spec.stderr_fd = LaunchSpec::kDevNull;
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(spec);
  if (!child) return GetLastError();
  uint32_t waited = child->Wait(kUsermodWaitMs);
  if (waited != WAIT_OBJECT_0) return waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
  uint32_t code = 0;
  if (!child->GetExitCode(code)) return GetLastError();
  return code == 0 ? NERR_Success : NERR_InternalError;
}

long LocalAccounts::Today() { return static_cast<long>(time(nullptr) / 86400); }
