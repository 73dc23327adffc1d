#include "common/ProcessUtils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/StringOperation.h"
#include "platform/DetachedSignature.h"
#include "platform/UserToken.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kInfinite = ProcessUtils::kInfinite;

std::u16string U16(const std::string& text) { return StringOperation::Utf8ToWString(text); }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int Execute(const std::string& path, const std::string& args, uint32_t wait_ms, uint32_t& pid) {
  bool hide = true;
  return ProcessUtils().ExecuCommandLine(U16(path), U16(args), pid, hide, wait_ms, false);
}

TEST(ProcessUtilsTest, ExecuCommandLineReportsExitCodesWithoutAShell) {
  TempDir tmp;
  LogCapture log;
  uint32_t pid = 0;
  EXPECT_EQ(Execute("/bin/sh", "-c \"exit 3\"", kInfinite, pid), 3);
  EXPECT_NE(pid, 0u);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "ExecuCommandLine: cmd:\"/bin/sh\" -c \"exit 3\""));

  // A bare name is looked up in PATH.
  EXPECT_EQ(Execute("sh", "-c \"exit 0\"", kInfinite, pid), 0);
  // Wait time 0: started, not waited for.
  pid = 0;
  EXPECT_EQ(Execute("/bin/sh", "-c \"exit 5\"", 0, pid), 0);
  EXPECT_NE(pid, 0u);

  // Every argument arrives as it was written; none is shell syntax.
  const std::string pwned = tmp.Sub("pwned");
  EXPECT_EQ(Execute("/bin/sh", "-c \"exit $#\" sh one \"two words\" \";\" \"$(touch " + pwned +
                                   ")\"",
                    kInfinite, pid),
            4);
  EXPECT_FALSE(Exists(pwned));
}

TEST(ProcessUtilsTest, ATimedOutWaitGives258AndLeavesTheProcessRunning) {
  LogCapture log;
  uint32_t pid = 0;
  EXPECT_EQ(Execute("/bin/sh", "-c \"exec sleep 30\"", 100, pid), 258);
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), 0);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Wait for child process failed:258"));
  kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST(ProcessUtilsTest, AMissingProgramGivesMinusOne) {
  TempDir tmp;
  LogCapture log;
  const std::string missing = tmp.Sub("missing");
  uint32_t pid = 0;
  EXPECT_EQ(Execute(missing, "", kInfinite, pid), -1);
  EXPECT_EQ(pid, 0u);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "CreateProcess failed:2"));

  for (bool verify : {false, true}) {
    EXPECT_EQ(ProcessUtils().RunCmdLineWithPidReturned(U16(missing), u"", pid, true, kInfinite,
                                                       verify),
              -1);
  }
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "ProcessUtils::RunCmdLineWithPidReturned: processPath not exist: " + missing));
}

// A folder with the build's publisher key and a signed and an unsigned copy
// of the test child, all out of reach of other accounts.
struct SignedPrograms {
  SignedPrograms() : key("KORVA_PUBLISHER_KEY", tmp.Sub("publisher.pem")) {
    chmod(tmp.path().c_str(), 0755);
    fs::copy_file(KORVA_TEST_PUBLISHER_KEY, tmp.Sub("publisher.pem"));
    fs::copy_file(KORVA_TEST_CHILD, signed_path);
    fs::copy_file(DetachedSignature::SignaturePath(KORVA_TEST_CHILD),
                  DetachedSignature::SignaturePath(signed_path));
    fs::copy_file(KORVA_TEST_CHILD, unsigned_path);
  }
  TempDir tmp;
  ScopedEnv key;
  std::string signed_path = tmp.Sub("signed child");
  std::string unsigned_path = tmp.Sub("unsigned-child");
};

TEST(ProcessUtilsTest, VerificationRefusesAnUnsignedProgram) {
  SignedPrograms programs;
  LogCapture log;
  ProcessUtils utils;
  uint32_t pid = 0;
  EXPECT_EQ(utils.RunCmdLineWithPidReturned(U16(programs.signed_path), u"exit 7", pid, true,
                                            kInfinite, true),
            7);
  EXPECT_EQ(utils.RunCmdLine(U16(programs.unsigned_path), u"exit 7", true, kInfinite, false), 7);
  pid = 0;
  EXPECT_EQ(utils.RunCmdLineWithPidReturned(U16(programs.unsigned_path), u"exit 7", pid, true,
                                            kInfinite, true),
            -1);
  EXPECT_EQ(pid, 0u);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "RunCmdLine Verify process failed:" + programs.unsigned_path));

  EXPECT_EQ(utils.RunCmdLineAsUser(U16(programs.unsigned_path),
                                   U16("\"" + programs.unsigned_path + "\" exit 7"), true,
                                   kInfinite, true),
            -1);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "RunCmdLineAsUser Verify process failed:" + programs.unsigned_path));
}

TEST(ProcessUtilsTest, RunCmdAndGetOutputStripsOneLineFeedAndScreensTheText) {
  LogCapture log;
  ProcessUtils utils;
  struct Case {
    std::string cmd;
    bool redirect;
    bool check;
    bool started;
    std::string output;
  };
  const Case cases[] = {
      {"echo line", false, true, true, "line"},
      {"printf 'a\\n\\n'", false, false, true, "a\n"},
      {"printf 'no line end'", false, false, true, "no line end"},
      {"echo a | tr a b", false, false, true, "b"},
      {"echo a | tr a b", false, true, false, "old"},
      {"ls /korva-no-such-dir", false, true, true, ""},
      {"ls /korva-no-such-dir", true, true, true, "ls: cannot access '/korva-no-such-dir': "
                                                   "No such file or directory"},
      {"", false, false, false, "old"},
  };
  for (const Case& c : cases) {
    std::string output = "old";
    EXPECT_EQ(utils.RunCmdAndGetOutput(c.cmd, output, c.redirect, c.check), c.started) << c.cmd;
    EXPECT_EQ(output, c.output) << c.cmd;
  }
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "[ProcessUtils] Cmd has invalid character, cannot run, cmd=echo a | tr a b."));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "[ProcessUtils] Cmd is empty, cannot run."));
}

TEST(ProcessUtilsTest, RunCmdWithPopenHandsOverTheStream) {
  LogCapture log;
  ProcessUtils utils;
  std::string output;
  FILE* stream = nullptr;
  EXPECT_FALSE(utils.RunCmdWithPopen("echo a | cat", output, stream, false));
  EXPECT_EQ(stream, nullptr);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "[ProcessUtils] Cmd has invalid character, cannot run, cmd=echo a | cat."));
  EXPECT_FALSE(utils.RunCmdWithPopen("", output, stream, false));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "[ProcessUtils] RunCmdWithPopen Cmd is empty, cannot run."));

  ASSERT_TRUE(utils.RunCmdWithPopen("echo hi", output, stream, false));
  ASSERT_NE(stream, nullptr);
  char line[16] = {};
  ASSERT_NE(fgets(line, sizeof(line), stream), nullptr);
  EXPECT_STREQ(line, "hi\n");
  EXPECT_EQ(pclose(stream), 0);

  ASSERT_TRUE(utils.RunCmdWithPopen("exit 3", output, stream, false));
  int status = pclose(stream);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(ProcessUtilsTest, RunCmdAndGetOutputAsUserKeepsTheFirst2047Bytes) {
  LogCapture log;
  ProcessUtils utils;
  std::string output = "old";
  EXPECT_EQ(utils.RunCmdAndGetOutputAsUser("sh -c \"printf %03000d 0\"", output, kInfinite, 0), 0);
  EXPECT_EQ(output, std::string(2047, '0'));

  output = "old";
  EXPECT_EQ(utils.RunCmdAndGetOutputAsUser("sh -c \"exit 0\"", output, kInfinite, 0), 0);
  EXPECT_EQ(output, "old");

  // No shell: the pipe is an argument of echo.
  EXPECT_EQ(utils.RunCmdAndGetOutputAsUser("echo a | tr a b", output, kInfinite, 0), 0);
  EXPECT_EQ(output, "a | tr a b\n");

  // As the owner of a process: here this test's own.
  EXPECT_EQ(utils.RunCmdAndGetOutputAsUser("id -u", output, kInfinite,
                                           static_cast<uint32_t>(getpid())),
            0);
  EXPECT_EQ(output, std::to_string(geteuid()) + "\n");
}

TEST(ProcessUtilsTest, RunCmdAndGetOutputAsUserFailures) {
  TempDir tmp;
  LogCapture log;
  ProcessUtils utils;
  std::string output = "old";
  EXPECT_EQ(utils.RunCmdAndGetOutputAsUser("id -u", output, kInfinite, 0x7FFFFFF0u), -1);
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "[ProcessUtils] GetUserByProcessId OpenProcess fail: "
                                      "pid=2147483632,err=87."));
  EXPECT_EQ(utils.RunCmdAndGetOutputAsUser(tmp.Sub("missing"), output, kInfinite, 0), -1);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[ProcessUtils] CreateProcessAsUserW failed: 2"));

  // A command still running when the wait ends: -1, and it keeps running
  // until the test lets it go through its pipe.
  const std::string fifo = tmp.Sub("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(utils.RunCmdAndGetOutputAsUser("sh -c \"read line < " + fifo + "\"", output, 100, 0),
            -1);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[ProcessUtils] WaitForSingleObject fail: 258"));
  EXPECT_EQ(output, "old");
  int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "\n", 1), 1);
  close(fd);
}

// Points the sessions at an empty fixture tree, with `fixed_user` as the
// fixed session's user (none when empty).
struct SessionFixture {
  explicit SessionFixture(const std::string& fixed_user)
      : root("KORVA_SYSTEM_ROOT", tmp.path()), user("KORVA_SESSION_USER", fixed_user) {}
  TempDir tmp;
  ScopedEnv root;
  ScopedEnv user;
};

int ExecuteAsUser(const std::string& script, uint32_t& pid) {
  uint32_t wait = kInfinite;
  const std::string cmdline = "\"/bin/sh\" -c \"" + script + "\"";
  return ProcessUtils().ExecuCommandLineAsUser(u"/bin/sh", U16(cmdline), pid, true, wait);
}

TEST(ProcessUtilsTest, AsUserWithoutASessionStartsNothing) {
  SessionFixture sessions("");
  LogCapture log;
  const std::string marker = sessions.tmp.Sub("started");
  uint32_t pid = 0;
  EXPECT_EQ(ExecuteAsUser("touch " + marker, pid), 1);
  EXPECT_EQ(pid, 0u);
  EXPECT_FALSE(Exists(marker));
  for (const LogCapture::Line& line : log.lines()) {
    EXPECT_NE(line.level, KORVA_LOG_ERROR) << line.message;
  }
}

TEST(ProcessUtilsTest, AsUserRunsInTheSessionsEnvironmentAwayFromTheTerminal) {
  const UserToken me = UserToken::Current();
  SessionFixture sessions(me.user);
  uint32_t pid = 0;
  EXPECT_EQ(ExecuteAsUser("test \\\"$USER\\\" = " + me.user + " && test \\\"$HOME\\\" = " +
                              me.home + " && test \\\"$(readlink /proc/$$/fd/0)\\\" = /dev/null"
                              " && test \\\"$(cut -d' ' -f6 /proc/$$/stat)\\\" = $$ && exit 6",
                          pid),
            6);
  EXPECT_NE(pid, 0u);
}

TEST(ProcessUtilsTest, AsRootTheChildRunsAsTheSessionsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "switching accounts takes root";
  SessionFixture sessions("nobody");
  uint32_t pid = 0;
  EXPECT_EQ(ExecuteAsUser("test $(id -u) = 65534 && test $(id -g) = 65534 && "
                          "test \\\"$(id -G)\\\" = 65534 && test \\\"$USER\\\" = nobody",
                          pid),
            0);
}

// A session without a run folder of its own ($XDG_RUNTIME_DIR) is given one
// made for its account in root's run folder, instead of a name in /tmp any
// account could have taken first.
TEST(ProcessUtilsTest, AsRootASessionWithoutARunFolderGetsOneOfItsOwnInRootsRunFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "switching accounts takes root";
  SessionFixture sessions("nobody");
  TempDir run_parent;
  ASSERT_EQ(chmod(run_parent.path().c_str(), 0755), 0);
  const std::string run = run_parent.Sub("run");
  ScopedEnv run_dir("KORVA_RUN_DIR", run);
  const std::string given = run + "/users/65534";
  uint32_t pid = 0;
  EXPECT_EQ(ExecuteAsUser("test \\\"$KORVA_RUN_DIR\\\" = " + given + " && test -O " + given +
                              " && touch " + given + "/ui.lock",
                          pid),
            0);
  EXPECT_TRUE(Exists(given + "/ui.lock"));
}

}  // namespace
