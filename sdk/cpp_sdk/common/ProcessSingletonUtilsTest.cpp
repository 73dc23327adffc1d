#include "common/ProcessSingletonUtils.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using korva::sdk::ProcessSingletonUtils;

// A test child that takes the guard `name`; it holds it until its standard
// input closes, so it cannot outlive the test.
class GuardProbe {
 public:
  explicit GuardProbe(const std::string& name) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {KORVA_TEST_CHILD, "guard", name.c_str(), nullptr};
    if (posix_spawn(&pid_, KORVA_TEST_CHILD, &actions, nullptr, const_cast<char**>(argv),
                    environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~GuardProbe() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    Reap();
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
  }

  // What IsAlreadyRunning answered in the child.
  std::string Answer() {
    std::string line;
    char c;
    while (read(from_child_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // Ends the child as a crash would.
  void Kill() {
    kill(pid_, SIGKILL);
    Reap();
  }
  // Waits for the child to end by itself; its exit status.
  int Exit() {
    close(to_child_);
    to_child_ = -1;
    return Reap();
  }

 private:
  int Reap() {
    int status = -1;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

TEST(ProcessSingletonUtilsTest, OneProcessHoldsTheNameUntilItDies) {
  TempDir tmp;
  ScopedRuntimeFolders folders(tmp.path());
  GuardProbe holder("KorvaGuardTest");
  ASSERT_EQ(holder.Answer(), "false");
  GuardProbe second("KorvaGuardTest");
  EXPECT_EQ(second.Answer(), "true");
  EXPECT_EQ(second.Exit(), 0);

  holder.Kill();
  GuardProbe third("KorvaGuardTest");
  EXPECT_EQ(third.Answer(), "false");
  EXPECT_EQ(third.Exit(), 0);
}

TEST(ProcessSingletonUtilsTest, LogsTakingFindingAndReleasing) {
  TempDir tmp;
  ScopedRuntimeFolders folders(tmp.path());
  LogCapture log;
  {
    ProcessSingletonUtils first("KorvaInProcess", "", "640");
    EXPECT_FALSE(first.IsAlreadyRunning());
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Create singleton success, singleton: Global\\KorvaInProcess"));

    ProcessSingletonUtils second("KorvaInProcess", "", "640");
    EXPECT_TRUE(second.IsAlreadyRunning());
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Global\\KorvaInProcess is already run"));
    const size_t lines = log.lines().size();
    EXPECT_TRUE(second.ReleaseSingleton());  // holds nothing: no log line
    EXPECT_EQ(log.lines().size(), lines);
  }
  const std::string released = "Release process(Global\\KorvaInProcess) singleton success";
  const std::vector<LogCapture::Line> lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const LogCapture::Line& l) { return l.message == released; }),
            1);
  ProcessSingletonUtils again("KorvaInProcess", "", "640");
  EXPECT_FALSE(again.IsAlreadyRunning());
}

TEST(ProcessSingletonUtilsTest, ANameThatCannotBeMadeCountsAsRunning) {
  TempDir tmp;
  ScopedRuntimeFolders folders(tmp.path());
  LogCapture log;
  for (const char* name : {"a\\b", "../x", "a/b"}) {
    ProcessSingletonUtils guard(name, "", "640");
    EXPECT_TRUE(guard.IsAlreadyRunning()) << name;
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, std::string("Create singleton failed, singleton: Global\\") +
                                             name + ", error=123"));
  }
}

}  // namespace
