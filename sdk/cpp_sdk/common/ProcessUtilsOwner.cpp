// Who a process runs as, and whether it still runs.
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/ProcessUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"

namespace {

// What LookupAccountSid says for a SID no account has.
constexpr uint32_t kErrorNoneMapped = 1332;

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

// The domain of a local account: the machine's name.
std::string MachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return name;
}

// The account process `pid` acts as; nullopt with the last error set.
std::optional<AccountSid> OwnerOf(uint32_t pid, std::unique_ptr<ProcessInformation>& process) {
  process = ProcessInformation::Open(pid);
  if (!process) return std::nullopt;
  std::optional<uid_t> uid = process->EffectiveUid();
  if (!uid) return std::nullopt;
  return AccountSid{*uid};
}

// The exit code of an ended process: the status it gave to exit, or 128 +
// the signal that ended it, as ChildProcess reports it.
uint32_t ExitCode(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + static_cast<uint32_t>(WTERMSIG(wait_status));
  return static_cast<uint32_t>(WEXITSTATUS(wait_status));
}

}  // namespace

bool ProcessUtils::GetProcessUserInfo(uint32_t pid, uint32_t& logon_id, std::string& domain,
                                      std::string& user, std::string& sid) {
  std::unique_ptr<ProcessInformation> process;
  std::optional<AccountSid> owner = OwnerOf(pid, process);
  if (!owner) return false;
  GetUserInfoByUserSid(*owner, user, domain);
  SidToString(*owner, sid);
  GetLogonIdByProcToken(*process, logon_id);
  return true;
}

std::string ProcessUtils::GetUserNameByPid(uint32_t pid) {
  std::unique_ptr<ProcessInformation> process;
  std::optional<AccountSid> owner = OwnerOf(pid, process);
  if (!owner) return std::string();
  std::string user;
  std::string domain;
  GetUserInfoByUserSid(*owner, user, domain);
  return user;
}

void ProcessUtils::GetUserInfoByUserSid(const AccountSid& sid, std::string& user,
                                        std::string& domain) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  const int err = getpwuid_r(sid.uid, &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr) {
    const uint32_t code = err != 0 ? WinErrorFromErrno(err) : kErrorNoneMapped;
    SetLastError(code);
    KLOG_ERROR("GetUserInfoByUserSid: Failed to LookupAccountSidW %lu.", AsUlong(code));
    user.clear();
    domain.clear();
    return;
  }
  user = found->pw_name;
  domain = MachineName();
}

void ProcessUtils::SidToString(const AccountSid& sid, std::string& text) { text = sid.ToString(); }

void ProcessUtils::GetLogonIdByProcToken(const ProcessInformation& process, uint32_t& logon_id) {
  std::optional<uint32_t> session = process.LoginSession();
  if (!session) {
    KLOG_ERROR("GetLogonIdByProcToken: Failed to GetTokenInformation %lu.",
               AsUlong(GetLastError()));
    return;
  }
  logon_id = *session;
}

bool ProcessUtils::IsSystemProcess(uint32_t pid) { return IsSystemProcessWin(pid); }

bool ProcessUtils::IsSystemProcessWin(uint32_t pid) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) {
    KLOG_ERROR("IsSystemProcess OpenProcess failed, pid: %lu, err: %lu", AsUlong(pid),
               AsUlong(GetLastError()));
    return false;
  }
  std::optional<uid_t> uid = process->EffectiveUid();
  if (!uid) {
    KLOG_ERROR("IsSystemProcess OpenProcessToken failed, pid: %lu, err: %lu", AsUlong(pid),
               AsUlong(GetLastError()));
    return false;
  }
  return AccountSid{*uid}.IsLocalSystem();
}

bool ProcessUtils::IsProcessExist(uint32_t pid) {
  return ProcessInformation::Open(pid) != nullptr;
}

bool ProcessUtils::IsProcessRunning(uint32_t pid) {
  if (pid == 0) return false;
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) {
    KLOG_ERROR("ProcessUtils: get process handler failed, pid=%lu, err=%lu.", AsUlong(pid),
               AsUlong(GetLastError()));
    return false;
  }
  std::optional<ProcessInformation::Stat> stat = process->ReadStat();
  // A process that cannot be asked counts as running, as one whose exit
  // code cannot be read does on Windows.
  if (!stat || (stat->state != 'Z' && stat->state != 'X')) return true;
  KLOG_ERROR("ProcessUtils: get exit code success, master process stop running, and pid=%lu, "
             "exit code=%lu.",
             AsUlong(pid), AsUlong(ExitCode(stat->exit_status)));
  return false;
}

uint32_t ProcessUtils::GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }
