#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/StringOperation.h"
#include "common/ProcessUtils.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessInformation.h"
#include "support/Eventually.h"
#include "support/KernelThread.h"
#include "support/LogCapture.h"
#include "support/PipedChild.h"
#include "support/RunningChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kNoSuchPid = 0x7FFFFFF0;
constexpr uint32_t kInfinite = ProcessUtils::kInfinite;

// The arguments of process `pid`; one empty one when they cannot be read.
std::vector<std::string> ArgumentsOf(pid_t pid) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(static_cast<uint32_t>(pid));
  std::optional<std::vector<std::string>> args;
  if (process) args = process->Arguments();
  return args && !args->empty() ? *args : std::vector<std::string>{""};
}

// True while the process exists, whether or not the caller may signal it.
bool Alive(uint32_t pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

TEST(ProcessUtilsKillTest, EndsTheCopyFoundByPathAndNothingElse) {
  TempDir tmp;
  const std::string app = CopyProgram(KORVA_TEST_CHILD, tmp.Sub("app"));
  const std::string other = CopyProgram(KORVA_TEST_CHILD, tmp.Sub("other"));
  RunningChild target(app, {"wait"});
  RunningChild bystander(other, {"wait"});
  ASSERT_TRUE(target.ready() && bystander.ready());
  ProcessUtils utils;
  LogCapture log;

  std::string error;
  EXPECT_EQ(utils.KillProcessByPath(tmp.Sub("ap"), error), 0);
  EXPECT_EQ(utils.KillProcessByPath(tmp.Sub("missing"), error), 0);
  EXPECT_FALSE(target.Ended(0));

  EXPECT_EQ(utils.KillProcessByPath(app, error), 0);
  EXPECT_TRUE(target.Ended());
  EXPECT_FALSE(bystander.Ended(0));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "kill process: " + app));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "KillProcess,pid:" + std::to_string(target.pid())));

  error.clear();
  EXPECT_EQ(utils.KillProcessByPath("", error), 3);
  EXPECT_EQ(error, "-1");
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "KillProcessByPath: path is empty"));
}

TEST(ProcessUtilsKillTest, AnArgumentMustBeThePathAsAWhole) {
  TempDir tmp;
  const std::string file = tmp.Sub("report.txt");
  const std::string viewer = CopyProgram(KORVA_TEST_CHILD, tmp.Sub("viewer"));
  RunningChild opened_on_file(viewer, {"wait", file});
  RunningChild longer_name(viewer, {"wait", file + ".bak"});
  RunningChild inside_option(viewer, {"wait", "--file=" + file});
  ASSERT_TRUE(opened_on_file.ready() && longer_name.ready() && inside_option.ready());

  std::string error;
  EXPECT_EQ(ProcessUtils().KillProcessByPath(file, error), 0);
  EXPECT_TRUE(opened_on_file.Ended());
  EXPECT_FALSE(longer_name.Ended(0));
  EXPECT_FALSE(inside_option.Ended(0));
}

TEST(ProcessUtilsKillTest, NeverEndsTheCallerOrItsParents) {
  TempDir tmp;
  const std::string app = CopyProgram(KORVA_TEST_CHILD, tmp.Sub("app"));
  RunningChild sibling(app, {"wait"});
  ASSERT_TRUE(sibling.ready());
  // app (run) -> app (kill app): the killer runs the same executable as its
  // parent and as the sibling; it must end only the sibling and report 0.
  bool hide = true;
  uint32_t wait_ms = kInfinite;
  uint32_t pid = 0;
  const int code = ProcessUtils().ExecuCommandLine(StringOperation::Utf8ToWString(app),
                                                   StringOperation::Utf8ToWString("run kill " + app),
                                                   pid, hide, wait_ms, false);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(sibling.Ended());
}

TEST(ProcessUtilsKillTest, KillProcessChecksTheExecutableFirst) {
  TempDir tmp;
  const std::string app = CopyProgram(KORVA_TEST_CHILD, tmp.Sub("app"));
  RunningChild child(app, {"wait"});
  ASSERT_TRUE(child.ready());
  ProcessUtils utils;
  LogCapture log;
  uint32_t pid = child.pid();

  std::string error;
  EXPECT_EQ(utils.KillProcess(pid, tmp.Sub("APP"), error), 0);
  EXPECT_EQ(error, "-1");
  EXPECT_FALSE(child.Ended(0));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Target process already killed, pid: " + std::to_string(pid) +
                                          ", filePath: " + tmp.Sub("APP") +
                                          ", path from pid: " + app));

  error.clear();
  EXPECT_EQ(utils.KillProcess(pid, "", error), -1);
  EXPECT_EQ(error, "3");

  error.clear();
  EXPECT_EQ(utils.KillProcess(pid, app, error), 0);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(child.Ended());

  uint32_t gone = kNoSuchPid;
  EXPECT_EQ(utils.KillProcess(gone, app, error), 0);
  EXPECT_EQ(error, "-1");
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "GetProcessFilePath failed,error:87,pid:" +
                                          std::to_string(kNoSuchPid)));
}

TEST(ProcessUtilsKillTest, StopProcessAsksFirstAndKillsWhatDoesNotListen) {
  TempDir tmp;
  const std::string app = CopyProgram(KORVA_TEST_CHILD, tmp.Sub("app"));
  RunningChild polite(app, {"wait"});
  RunningChild stubborn(app, {"stubborn"});
  ASSERT_TRUE(polite.ready() && stubborn.ready());
  ProcessUtils utils;
  LogCapture log;

  std::string error;
  uint32_t pid = polite.pid();
  EXPECT_EQ(utils.StopProcess(pid, tmp.Sub("APP"), 100, error), 0);
  EXPECT_EQ(error, "-1");
  EXPECT_FALSE(polite.Ended(0));

  error.clear();
  EXPECT_EQ(utils.StopProcess(pid, app, 60000, error), 0);
  EXPECT_EQ(polite.ExitCode(), 128u + SIGTERM);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "StopProcess,pid:" + std::to_string(pid)));
  EXPECT_FALSE(log.Has(KORVA_LOG_INFO, "KillProcess,pid:" + std::to_string(pid)));

  pid = stubborn.pid();
  EXPECT_EQ(utils.StopProcess(pid, app, 100, error), 0);
  EXPECT_EQ(stubborn.ExitCode(), 128u + SIGKILL);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "KillProcess,pid:" + std::to_string(pid)));

  // A process that has ended already is what a stop asks for: no warning.
  uint32_t gone = kNoSuchPid;
  EXPECT_EQ(utils.StopProcess(gone, app, 100, error), 0);
  EXPECT_EQ(error, "-1");
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "StopProcess: pid " + std::to_string(kNoSuchPid) +
                                          " has already ended"));
  // So has one that ended and is not yet reaped, whose image is gone.
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, zombie, &info, WEXITED | WNOWAIT), 0);
  uint32_t ended = static_cast<uint32_t>(zombie);
  EXPECT_EQ(utils.StopProcess(ended, app, 100, error), 0);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                      "StopProcess: pid " + std::to_string(zombie) + " has already ended"));
  waitpid(zombie, nullptr, 0);
  EXPECT_FALSE(log.Has(KORVA_LOG_WARN, "GetProcessFilePath failed"));
}

TEST(ProcessUtilsKillTest, CriticalProcessesAreRefused) {
  ProcessUtils utils;
  LogCapture log;
  std::string error;
  EXPECT_EQ(utils.KillProcessByPid(1, error), -1);
  EXPECT_EQ(error, "-11");
  EXPECT_TRUE(Alive(1));
  EXPECT_TRUE(utils.IsCriticalProcess(1u));
  EXPECT_FALSE(utils.IsCriticalProcess(static_cast<uint32_t>(getpid())));

  const uint32_t kernel_thread = SomeKernelThread();
  if (kernel_thread != 0) {
    error.clear();
    EXPECT_EQ(utils.KillProcessByPid(kernel_thread, error), -1);
    EXPECT_EQ(error, "-11");
    EXPECT_TRUE(utils.IsCriticalProcess(kernel_thread));
  }

  // Nothing to end: 0, the error text untouched.
  error = "untouched";
  EXPECT_EQ(utils.KillProcessByPid(kNoSuchPid, error), 0);
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "OpenProcess null: 87"));
  EXPECT_FALSE(utils.IsCriticalProcess(kNoSuchPid));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "IsCriticalProcess: Open process failed, pid: " +
                                          std::to_string(kNoSuchPid) + ", error code: 87."));
}

TEST(ProcessUtilsKillTest, KillProcessByPidEndsAnOrdinaryProcess) {
  TempDir tmp;
  const std::string app = CopyProgram(KORVA_TEST_CHILD, tmp.Sub("app"));
  RunningChild child(app, {"wait"});
  ASSERT_TRUE(child.ready());
  ProcessUtils utils;
  EXPECT_FALSE(utils.IsCriticalProcess(app));
  std::string error;
  EXPECT_EQ(utils.KillProcessByPid(child.pid(), error), 0);
  EXPECT_TRUE(child.Ended());
}

TEST(ProcessUtilsKillTest, AHandleNeverSignalsProcessOneNorWorksOnAFixtureTree) {
  std::unique_ptr<ProcessHandle> init = ProcessHandle::Open(1);
  ASSERT_NE(init, nullptr);
  EXPECT_FALSE(init->Terminate());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Alive(1));

  TempDir tmp;
  fs::create_directories(tmp.Sub("proc/" + std::to_string(getpid())));
  ScopedEnv root("KORVA_SYSTEM_ROOT", tmp.path());
  EXPECT_EQ(ProcessHandle::Open(static_cast<uint32_t>(getpid())), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// The process found by an argument runs other arguments by the time it is
// opened: it is not ended. The search runs in a child that the test holds
// (ptrace) at the moment it opens the process, while the process execs the
// same program with other arguments.
TEST(ProcessUtilsKillTest, AProcessThatNoLongerHoldsTheArgumentWhenOpenedIsNotEnded) {
  TempDir tmp;
  const std::string path = tmp.Sub("target");
  PipedChild target({"/bin/sh", "-c", "read x; exec /bin/sh -c 'read y' other", path});
  ASSERT_TRUE(target.started());
  const pid_t target_pid = target.pid();
  ASSERT_TRUE(Eventually([&] { return ArgumentsOf(target_pid).back() == path; }));

  const pid_t killer = fork();
  ASSERT_GE(killer, 0);
  if (killer == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execl(KORVA_TEST_CHILD, KORVA_TEST_CHILD, "kill", path.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killer, &status, 0), killer);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, killer, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL),
            0);
  bool opening = false;
  int signal_to_pass = 0;
  while (!opening) {
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, killer, nullptr, signal_to_pass), 0);
    signal_to_pass = 0;
    ASSERT_EQ(waitpid(killer, &status, 0), killer);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the search ended without opening the process";
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, killer, sizeof(info), &info), 0);
      opening = info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_pidfd_open &&
                info.entry.args[0] == static_cast<uint64_t>(target_pid);
    } else if (WSTOPSIG(status) != SIGTRAP) {
      signal_to_pass = WSTOPSIG(status);
    }
  }

  ASSERT_TRUE(target.WriteLine("go"));
  ASSERT_TRUE(Eventually([&] { return ArgumentsOf(target_pid).back() == "other"; }));
  ASSERT_EQ(ptrace(PTRACE_DETACH, killer, nullptr, 0), 0);
  ASSERT_EQ(waitpid(killer, &status, 0), killer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(target_pid);
  ASSERT_TRUE(process);
  const std::optional<ProcessInformation::Stat> stat = process->ReadStat();
  ASSERT_TRUE(stat);
  EXPECT_NE(stat->state, 'Z');
}

}  // namespace
