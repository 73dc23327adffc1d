#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ProcessUtils.h"
#include "file/FileUtils.h"
#include "platform/ProcessInformation.h"
#include "platform/WindowsCommandLine.h"
#include "support/LogCapture.h"
#include "support/KernelThread.h"
#include "support/RunningChild.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// No process has an id this large (above the kernel's largest pid_max).
constexpr uint32_t kNoSuchPid = 0x7FFFFFF0;

// A copy of the test child at `path`.
bool Contains(const std::vector<uint32_t>& pids, uint32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

std::string SelfExe() { return fs::read_symlink("/proc/self/exe").string(); }

TEST(ProcessUtilsQueryTest, FindsACopyByItsExactExecutablePathOnly) {
  TempDir tmp;
  const std::string app = CopyProgram(KORVA_TEST_CHILD, tmp.Sub("App"));
  RunningChild first(app, {"wait"});
  RunningChild second(app, {"wait"});
  ASSERT_TRUE(first.ready() && second.ready());
  ProcessUtils utils;

  std::vector<uint32_t> pids = {42};
  EXPECT_EQ(utils.GetProcessPidsByPath(app, pids, false), 0);
  EXPECT_EQ(pids.front(), 42u);  // appended to, never cleared
  EXPECT_TRUE(Contains(pids, first.pid()) && Contains(pids, second.pid()));
  EXPECT_EQ(pids.size(), 3u);

  pids.clear();
  EXPECT_EQ(utils.GetProcessPidsByPath(app, pids, true), 0);
  EXPECT_EQ(pids.size(), 1u);
  EXPECT_EQ(utils.GetProcessPidByPath(app), std::min(first.pid(), second.pid()));

  // Letter case, another spelling of the same folder, a prefix: no match.
  for (const std::string& other :
       {tmp.Sub("app"), tmp.path() + "//App", tmp.path() + "/./App", tmp.Sub("Ap")}) {
    pids.clear();
    EXPECT_EQ(utils.GetProcessPidsByPath(other, pids, false), 0) << other;
    EXPECT_TRUE(pids.empty()) << other;
  }
  EXPECT_EQ(utils.GetProcessPidsByPath("", pids, false), 3);

  std::string error = "unchanged";
  uint32_t pid = first.pid();
  EXPECT_EQ(utils.GetProcessFilePath(pid, error), app);
  EXPECT_EQ(error, "unchanged");
}

TEST(ProcessUtilsQueryTest, ADeletedExecutableKeepsItsPath) {
  TempDir tmp;
  const std::string app = CopyProgram(KORVA_TEST_CHILD, tmp.Sub("gone"));
  RunningChild child(app, {"wait"});
  ASSERT_TRUE(child.ready());
  ASSERT_EQ(unlink(app.c_str()), 0);

  ProcessUtils utils;
  std::string error;
  uint32_t pid = child.pid();
  EXPECT_EQ(utils.GetProcessFilePath(pid, error), app);
  EXPECT_EQ(utils.GetProcessPidByPath(app), child.pid());
  std::map<uint32_t, std::string> running;
  utils.GetAllRunningProcesses(running);
  EXPECT_EQ(running[child.pid()], app);
}

TEST(ProcessUtilsQueryTest, ImagePathFailuresGiveTheWindowsCode) {
  ProcessUtils utils;
  std::string error;
  uint32_t pid = kNoSuchPid;
  EXPECT_EQ(utils.GetProcessFilePath(pid, error), "");
  EXPECT_EQ(error, "87");

  // A kernel thread has no executable; others than root may not even look.
  pid = SomeKernelThread();
  if (pid != 0) {
    EXPECT_EQ(utils.GetProcessFilePath(pid, error), "");
    EXPECT_EQ(error, geteuid() == 0 ? "2" : "5");
  }
}

TEST(ProcessUtilsQueryTest, ListsProcessesWithTheirExecutables) {
  TempDir tmp;
  const std::string app = CopyProgram(KORVA_TEST_CHILD, tmp.Sub("lister"));
  RunningChild child(app, {"wait"});
  ASSERT_TRUE(child.ready());
  ProcessUtils utils;

  std::vector<uint32_t> pids = {7};
  ASSERT_TRUE(utils.GetAllProcessPid(pids));
  EXPECT_EQ(pids.front(), 7u);
  EXPECT_TRUE(Contains(pids, child.pid()));
  EXPECT_TRUE(Contains(pids, static_cast<uint32_t>(getpid())));
  EXPECT_TRUE(std::is_sorted(pids.begin() + 1, pids.end()));

  std::map<uint32_t, std::string> running = {{child.pid(), "stale"}};
  utils.GetAllRunningProcesses(running);
  EXPECT_EQ(running[child.pid()], app);
  EXPECT_EQ(running[static_cast<uint32_t>(getpid())], SelfExe());
}

TEST(ProcessUtilsQueryTest, CommandLineAndTitle) {
  TempDir tmp;
  const std::string app = CopyProgram(KORVA_TEST_CHILD, tmp.Sub("my app"));
  const std::vector<std::string> args = {"wait", "a b", "", "say \"hi\"", "back\\slash\\"};
  RunningChild child(app, args);
  ASSERT_TRUE(child.ready());
  ProcessUtils utils;

  const std::string cmdline = utils.GetCmdlineByPid(child.pid());
  std::vector<std::string> expected = {app};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(WindowsCommandLine::ToArgv(cmdline), expected) << cmdline;
  EXPECT_EQ(cmdline.rfind("\"" + app + "\" wait \"a b\" \"\" ", 0), 0u) << cmdline;
  EXPECT_EQ(utils.GetWindowsTitleByPid(child.pid()), "my app");

  LogCapture log;
  EXPECT_EQ(utils.GetCmdlineByPid(kNoSuchPid), "");
  EXPECT_EQ(utils.GetWindowsTitleByPid(kNoSuchPid), "");
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "[ProcessUtils]GetWindowsTitleByPid failed to open process: " +
                                           std::to_string(kNoSuchPid)));
  const uint32_t kernel_thread = SomeKernelThread();
  if (kernel_thread != 0) {
    EXPECT_EQ(utils.GetCmdlineByPid(kernel_thread), "");
  }
}

TEST(ProcessUtilsQueryTest, LoadedModulesAndTheHoldersOfALibrary) {
  ProcessUtils utils;
  const std::string self = SelfExe();
  const std::set<std::string> modules = utils.GetLoadedModules(static_cast<uint32_t>(getpid()));
  EXPECT_EQ(modules.count(self), 0u);
  auto libc = std::find_if(modules.begin(), modules.end(), [](const std::string& path) {
    return path.find("/libc.so") != std::string::npos;
  });
  ASSERT_NE(libc, modules.end());

  std::unique_ptr<ProcessInformation> own = ProcessInformation::Open(getpid());
  EXPECT_EQ(utils.GetLoadedModules(own.get(), true).count(self), 1u);
  EXPECT_TRUE(utils.GetLoadedModules(nullptr, true).empty());
  EXPECT_TRUE(utils.GetLoadedModules(kNoSuchPid).empty());

  std::vector<std::string> all;
  utils.GetAllProcessFilePath(all);
  EXPECT_NE(std::find(all.begin(), all.end(), self), all.end());

  std::vector<std::string> holders;
  utils.GetAllProcessFilePathOccupyDllOrLib(*libc, holders);
  EXPECT_NE(std::find(holders.begin(), holders.end(), self), holders.end());
  // Not a library by its name: nothing is looked for.
  holders.clear();
  utils.GetAllProcessFilePathOccupyDllOrLib(self, holders);
  EXPECT_TRUE(holders.empty());
}

TEST(ProcessUtilsQueryTest, WhatToEndBeforeAFileCanGo) {
  TempDir tmp;
  ProcessUtils utils;
  // Many processes hold the C library: undecided.
  std::string libc;
  for (const std::string& path : utils.GetLoadedModules(static_cast<uint32_t>(getpid()))) {
    if (path.find("/libc.so") != std::string::npos) libc = path;
  }
  ASSERT_FALSE(libc.empty());
  RunningChild holder(KORVA_TEST_CHILD, {"wait"});
  ASSERT_TRUE(holder.ready());
  bool decided = false;
  EXPECT_EQ(utils.GetProcessPathToBeKilled(libc, decided), "");
  EXPECT_FALSE(decided);

  // A library only this process has loaded (suffix in capitals).
  const std::string own = tmp.Sub("libowned.SO");
  fs::copy_file(KORVA_TEST_MODULE, own);
  void* loaded = dlopen(own.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(loaded, nullptr) << dlerror();
  EXPECT_EQ(utils.GetProcessPathToBeKilled(own, decided), SelfExe());
  EXPECT_TRUE(decided);
  dlclose(loaded);

  // Nobody holds it.
  const std::string unused = tmp.Sub("libunused.so.1.2");
  fs::copy_file(KORVA_TEST_MODULE, unused);
  decided = false;
  EXPECT_EQ(utils.GetProcessPathToBeKilled(unused, decided), "");
  EXPECT_TRUE(decided);

  // Not a library: the path itself, undecided.
  decided = false;
  EXPECT_EQ(utils.GetProcessPathToBeKilled(tmp.Sub("notes.txt"), decided), tmp.Sub("notes.txt"));
  EXPECT_FALSE(decided);
}

}  // namespace
