#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/StringOperation.h"
#include "common/ProcessUtils.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessInformation.h"
#include "support/LogCapture.h"
#include "support/KernelThread.h"
#include "support/RunningChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kNoSuchPid = 0x7FFFFFF0;
constexpr uint32_t kInfinite = ProcessUtils::kInfinite;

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

}  // namespace
