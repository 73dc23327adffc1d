#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/LastError.h"
#include "support/TempDir.h"

namespace {

std::unique_ptr<ChildProcess> StartShell(const std::string& script, int stdout_fd = -1) {
  LaunchSpec spec;
  spec.program = "sh";
  spec.argv = {"sh", "-c", script};
  spec.env = ChildProcess::CallerEnvironment();
  spec.stdout_fd = stdout_fd;
  return ChildProcess::Start(spec);
}

uint32_t RunToEnd(ChildProcess& child) {
  EXPECT_EQ(child.Wait(ChildProcess::kInfinite), WAIT_OBJECT_0);
  uint32_t code = 0;
  EXPECT_TRUE(child.GetExitCode(code));
  return code;
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 once the
// process is gone.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  size_t paren = line.rfind(')');
  return paren + 2 < line.size() ? line[paren + 2] : 0;
}

TEST(ChildProcessTest, ReportsExitCodesAndSignals) {
  auto three = StartShell("exit 3");
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(RunToEnd(*three), 3u);

  auto killed = StartShell("kill -9 $$");
  ASSERT_NE(killed, nullptr);
  EXPECT_EQ(RunToEnd(*killed), 128u + SIGKILL);
}

TEST(ChildProcessTest, AFailedExecIsAFailedStart) {
  TempDir tmp;
  LaunchSpec spec;
  spec.program = tmp.Sub("missing");
  EXPECT_EQ(ChildProcess::Start(spec), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  spec.program = "korva-no-such-program";
  spec.env = {"PATH=" + tmp.path()};
  EXPECT_EQ(ChildProcess::Start(spec), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  const std::string plain = tmp.Sub("plain");
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  chmod(plain.c_str(), 0644);
  spec.program = plain;  // no execute bit: not even root may run it
  EXPECT_EQ(ChildProcess::Start(spec), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(ChildProcessTest, ChildGetsNoInheritedDescriptorsAndDefaultSignals) {
  TempDir tmp;
  int leaked = open(tmp.Sub("open-file").c_str(), O_CREAT | O_RDWR, 0600);  // no O_CLOEXEC
  ASSERT_GE(leaked, 3);
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);

  auto child = StartShell("test ! -e /proc/$$/fd/" + std::to_string(leaked) +
                          " && grep -q '^SigIgn:[[:space:]]*0*$' /proc/$$/status");
  sigaction(SIGPIPE, &saved, nullptr);
  close(leaked);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(RunToEnd(*child), 0u);
}

TEST(ChildProcessTest, WaitTimesOutAndTheChildKeepsRunning) {
  auto child = StartShell("exec sleep 30");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Wait(50), WAIT_TIMEOUT);
  uint32_t code = 0;
  EXPECT_TRUE(child->GetExitCode(code));
  EXPECT_EQ(code, ChildProcess::kStillActive);
  EXPECT_EQ(kill(child->pid(), 0), 0);
  kill(child->pid(), SIGKILL);
  EXPECT_EQ(RunToEnd(*child), 128u + SIGKILL);
}

TEST(ChildProcessTest, AChildNobodyWaitsForIsReaped) {
  pid_t pid;
  {
    auto child = StartShell("exit 0");
    ASSERT_NE(child, nullptr);
    pid = child->pid();
  }
  // Gone, not a zombie; the bound only keeps a broken reaper from hanging.
  for (int i = 0; i < 1000 && ProcessState(pid) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ProcessState(pid), 0);
}

TEST(ChildProcessTest, WaitReadingDrainsMoreThanAPipeHoldsAndKeepsTheLimit) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  auto child = StartShell("head -c 300000 /dev/zero | tr '\\0' x", ends[1]);
  close(ends[1]);
  ASSERT_NE(child, nullptr);
  std::string out = "kept:";
  EXPECT_EQ(child->WaitReading(ChildProcess::kInfinite, ends[0], out, 100), WAIT_OBJECT_0);
  EXPECT_EQ(out, "kept:" + std::string(100, 'x'));
  close(ends[0]);
}

}  // namespace
