#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/StringOperation.h"
#include "common/ProcessUtils.h"
#include "platform/UserToken.h"
#include "support/LogCapture.h"
#include "support/RunningChild.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kNoSuchPid = 0x7FFFFFF0;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Hostname() {
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}

uint32_t OwnLoginSession() {
  std::ifstream in("/proc/self/sessionid");
  uint64_t id = 0;
  in >> id;
  return static_cast<uint32_t>(id);
}

TEST(ProcessUtilsOwnerTest, OwnerParentStartTimeMemoryAndHandlesOfAChild) {
  TempDir tmp;
  const std::string app = tmp.Sub("app");
  fs::copy_file(KORVA_TEST_CHILD, app);
  chmod(app.c_str(), 0755);
  const int64_t before = NowMs();
  RunningChild child(app, {"waitin", tmp.path()});
  const int64_t after = NowMs();
  ASSERT_TRUE(child.ready());
  ProcessUtils utils;
  const UserToken me = UserToken::Current();

  uint32_t logon_id = 0;
  std::string domain, user, sid;
  ASSERT_TRUE(utils.GetProcessUserInfo(child.pid(), logon_id, domain, user, sid));
  EXPECT_EQ(user, me.user);
  EXPECT_EQ(domain, Hostname());
  EXPECT_EQ(sid, AccountSid{me.uid}.ToString());
  EXPECT_EQ(sid.rfind("S-1-", 0), 0u);
  EXPECT_EQ(logon_id, OwnLoginSession());
  EXPECT_EQ(utils.GetUserNameByPid(child.pid()), me.user);
  EXPECT_EQ(utils.IsSystemProcess(child.pid()), me.uid == 0);

  EXPECT_EQ(utils.GetParentProcessId(child.pid()), std::to_string(getpid()));
  const int64_t started = static_cast<int64_t>(utils.GetProcessStartTime(child.pid()));
  EXPECT_GE(started, before - 1000);
  EXPECT_LE(started, after + 1000);
  EXPECT_GT(utils.GetProcessMemoryByPid(child.pid()), 0u);
  // A running process's memory moves between two readings; by path it is
  // the child's, which is there, and no other process runs its copy.
  EXPECT_GT(utils.GetProcessMemoryByPath(app), 0u);
  EXPECT_EQ(utils.GetProcessPidByPath(app), child.pid());
  uint32_t handles = 0;
  ASSERT_TRUE(utils.GetProcHandleCnt(child.pid(), handles));
  EXPECT_EQ(handles, 3u);  // standard input, output and error
  EXPECT_EQ(utils.GetProcessRunningDir(child.pid()), StringOperation::Utf8ToWString(tmp.path()));
  EXPECT_TRUE(utils.IsProcessExist(child.pid()));
  EXPECT_TRUE(utils.IsProcessRunning(child.pid()));
}

TEST(ProcessUtilsOwnerTest, AnotherAccountIsNoSystemProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a process as another account takes root";
  std::optional<UserToken> nobody = UserToken::ForName("nobody");
  ASSERT_TRUE(nobody.has_value());
  RunningChild child(KORVA_TEST_CHILD, {"wait"}, nobody);
  ASSERT_TRUE(child.ready());
  ProcessUtils utils;
  EXPECT_FALSE(utils.IsSystemProcess(child.pid()));
  EXPECT_TRUE(utils.IsSystemProcess(static_cast<uint32_t>(getpid())));
  uint32_t logon_id = 0;
  std::string domain, user, sid;
  ASSERT_TRUE(utils.GetProcessUserInfo(child.pid(), logon_id, domain, user, sid));
  EXPECT_EQ(user, "nobody");
  EXPECT_EQ(sid, "S-1-22-1-" + std::to_string(nobody->uid));
  std::string self_sid;
  ASSERT_TRUE(utils.GetProcessUserInfo(static_cast<uint32_t>(getpid()), logon_id, domain, user,
                                       self_sid));
  EXPECT_EQ(self_sid, "S-1-5-18");
}

TEST(ProcessUtilsOwnerTest, FailuresLeaveTheOutputsAlone) {
  ProcessUtils utils;
  LogCapture log;
  uint32_t logon_id = 7;
  std::string domain = "d", user = "u", sid = "s";
  EXPECT_FALSE(utils.GetProcessUserInfo(kNoSuchPid, logon_id, domain, user, sid));
  EXPECT_EQ(logon_id, 7u);
  EXPECT_EQ(domain + user + sid, "dus");
  EXPECT_EQ(utils.GetUserNameByPid(kNoSuchPid), "");
  EXPECT_FALSE(utils.IsSystemProcess(kNoSuchPid));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "IsSystemProcess OpenProcess failed, pid: " +
                                           std::to_string(kNoSuchPid) + ", err: 87"));

  // A user id no account has.
  utils.GetUserInfoByUserSid(AccountSid{3999999999u}, user, domain);
  EXPECT_EQ(user, "");
  EXPECT_EQ(domain, "");
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "GetUserInfoByUserSid: Failed to LookupAccountSidW 1332."));

  uint32_t count = 9;
  EXPECT_FALSE(utils.GetProcHandleCnt(kNoSuchPid, count));
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(utils.GetProcessMemoryByPid(kNoSuchPid), 0u);
  EXPECT_EQ(utils.GetProcessMemoryByPath("/no/such/program"), 0u);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "GetProcessMemoryByPath fail, path: /no/such/program"));
  EXPECT_EQ(utils.GetProcessRunningDir(kNoSuchPid), u"");
  EXPECT_EQ(utils.GetParentProcessId(kNoSuchPid), "");
  EXPECT_EQ(utils.GetProcessStartTime(kNoSuchPid), 0u);
  EXPECT_EQ(ProcessUtils::GetCurrentProcessId(), static_cast<uint32_t>(getpid()));
}

TEST(ProcessUtilsOwnerTest, AnEndedButUnreapedProcessIsNotRunning) {
  ProcessUtils utils;
  EXPECT_FALSE(utils.IsProcessRunning(0));
  pid_t pid = fork();
  if (pid == 0) _exit(3);
  ASSERT_GT(pid, 0);
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);

  LogCapture log;
  EXPECT_TRUE(utils.IsProcessExist(static_cast<uint32_t>(pid)));
  EXPECT_FALSE(utils.IsProcessRunning(static_cast<uint32_t>(pid)));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "ProcessUtils: get exit code success, master process stop "
                                       "running, and pid=" + std::to_string(pid) +
                                           ", exit code=3."));

  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  EXPECT_FALSE(utils.IsProcessExist(static_cast<uint32_t>(pid)));
  EXPECT_FALSE(utils.IsProcessRunning(static_cast<uint32_t>(pid)));
}

TEST(ProcessUtilsOwnerTest, DynamicCodePolicyRefusesExecutableWritableMemory) {
  // The setting holds for the rest of a process's life: try it in a child.
  pid_t pid = fork();
  if (pid == 0) {
    ProcessUtils::SetProcessDynamicCodePolicy();
    constexpr int kGetMdwe = 66;
    if (prctl(kGetMdwe, 0L, 0L, 0L, 0L) <= 0) _exit(2);  // the kernel lacks it
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    _exit(page != MAP_FAILED && mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0 ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the kernel has no memory-deny-write-execute";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
