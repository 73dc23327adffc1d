#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ProcessUtils.h"
#include "support/LogCapture.h"
#include "support/RunningChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const char* const kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

std::string Row(int slot, const std::string& local, const std::string& inode) {
  return "   " + std::to_string(slot) + ": " + local +
         " 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0\n";
}

// A /proc tree under `root` with the given tables and processes holding
// socket inodes.
class ProcFixture {
 public:
  explicit ProcFixture(const std::string& root) : root_(root) {
    fs::create_directories(root_ + "/proc/net");
  }
  void Table(const std::string& name, const std::vector<std::string>& rows) {
    std::ofstream out(root_ + "/proc/net/" + name);
    out << kHeading;
    for (const std::string& row : rows) out << row;
  }
  void Process(uint32_t pid, const std::vector<std::string>& inodes) {
    const std::string fd_dir = root_ + "/proc/" + std::to_string(pid) + "/fd";
    fs::create_directories(fd_dir);
    int fd = 3;
    for (const std::string& inode : inodes) {
      fs::create_symlink("socket:[" + inode + "]", fd_dir + "/" + std::to_string(fd++));
    }
    fs::create_symlink("/dev/null", fd_dir + "/0");
  }

 private:
  std::string root_;
};

TEST(ProcessUtilsEndpointTest, FindsTheOwnerOfAListeningLoopbackSocket) {
  RunningChild listener(KORVA_TEST_CHILD, {"listen", "127.0.0.1"});
  ASSERT_TRUE(listener.ready());
  const std::string port = listener.first_line();
  ProcessUtils utils;

  uint32_t pid = 0;
  int error = 5;
  EXPECT_TRUE(utils.GetProcessPidByIpPort("127.0.0.1:" + port, pid, error, ""));
  EXPECT_EQ(pid, listener.pid());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(utils.GetProcessPathByIpPort("127.0.0.1:" + port, error),
            fs::canonical(KORVA_TEST_CHILD).string());

  // Texts that a substring search would have matched.
  LogCapture log;
  for (const std::string& near : {"27.0.0.1:" + port, "127.0.0.11:" + port, "127.0.0.2:" + port}) {
    pid = 0;
    EXPECT_FALSE(utils.GetProcessPidByIpPort(near, pid, error, "")) << near;
    EXPECT_EQ(error, -1);
    EXPECT_EQ(pid, 0u);
  }
  EXPECT_EQ(utils.GetProcessPathByIpPort("127.0.0.2:" + port, error), "");
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "[ProcessUtils] GetProcessPathByIpPort failed, get processId error: ipPort="
                      "127.0.0.2:" + port + ",error=-1"));
}

TEST(ProcessUtilsEndpointTest, MatchesTheExactAddressAndPortOfEveryTable) {
  TempDir tmp;
  ProcFixture proc(tmp.path());
  const uint32_t self = static_cast<uint32_t>(getpid());
  proc.Table("tcp", {Row(0, "0A00007F:0050", "111"),    // 127.0.0.10:80
                     Row(1, "0100007F:1F90", "222"),    // 127.0.0.1:8080
                     Row(2, "0100007F:0051", "333")});  // 127.0.0.1:81, owned by the caller
  proc.Table("tcp6", {Row(0, "0000000000000000FFFF00000201A8C0:01BB", "444")});  // 192.168.1.2:443
  proc.Table("udp", {Row(0, "00000000:0035", "555")});  // 0.0.0.0:53
  proc.Process(10, {"111"});
  proc.Process(20, {"222", "9"});
  proc.Process(self, {"333"});
  proc.Process(self * 10, {"444"});  // an id whose text holds the caller's
  proc.Process(30, {"555"});
  ScopedEnv root("KORVA_SYSTEM_ROOT", tmp.path());
  ProcessUtils utils;

  struct Case {
    std::string endpoint;
    bool found;
    uint32_t pid;
  };
  const Case cases[] = {
      {"127.0.0.10:80", true, 10},   {"127.0.0.1:8080", true, 20},
      {"127.0.0.1:80", false, 0},    {"127.0.0.1:808", false, 0},
      {"127.0.0.1:81", false, 0},    {"192.168.1.2:443", true, self * 10},
      {"0.0.0.0:53", true, 30},      {"0.0.0.0:0", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t pid = 0;
    int error = 0;
    EXPECT_EQ(utils.GetProcessPidByIpPort(c.endpoint, pid, error, ""), c.found) << c.endpoint;
    EXPECT_EQ(pid, c.pid) << c.endpoint;
    EXPECT_EQ(error, c.found ? 0 : -1) << c.endpoint;
  }
}

TEST(ProcessUtilsEndpointTest, RefusesWhatIsNoIpv4Endpoint) {
  ProcessUtils utils;
  const std::vector<std::string> texts = {
      "127.0.0.1:080", "256.0.0.1:80",     "127.0.0.01:80", "::1:80",         "[::1]:80",
      "127.0.0.1",     "127.0.0.1:65536", " 127.0.0.1:80", "127.0.0.1:80;id", ""};
  for (const std::string& text : texts) {
    LogCapture log;
    uint32_t pid = 7;
    int error = 0;
    EXPECT_FALSE(utils.GetProcessPidByIpPort(text, pid, error, "")) << text;
    EXPECT_EQ(error, -1) << text;
    EXPECT_EQ(pid, 7u) << text;
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                        "[ProcessUtils] input ipPort(" + text + ") has invalid character."))
        << text;
  }
  LogCapture log;
  uint32_t pid = 0;
  int error = 0;
  utils.GetProcessPidByIpPort("0.0.0.0:0", pid, error, "");
  utils.GetProcessPidByIpPort("255.255.255.255:65535", pid, error, "");
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_ERROR, "[ProcessUtils] input ipPort("));
}

TEST(ProcessUtilsEndpointTest, AGivenCommandLineReportsTheIdAsItsLastWord) {
  ProcessUtils utils;
  LogCapture log;
  uint32_t pid = 0;
  int error = 0;
  EXPECT_TRUE(utils.GetProcessPidByIpPort("127.0.0.1:80", pid, error, "echo TCP x y 4242"));
  EXPECT_EQ(pid, 4242u);
  EXPECT_EQ(error, 0);

  EXPECT_FALSE(utils.GetProcessPidByIpPort("127.0.0.1:80", pid, error, "echo no-digits"));
  EXPECT_EQ(error, -1);
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, "[ProcessUtils] GetProcessPidByIpPort transform to "
                                             "int error: cmdline=echo no-digits,output=no-digits"));
  EXPECT_FALSE(utils.GetProcessPidByIpPort("127.0.0.1:80", pid, error, "true"));
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, "[ProcessUtils] Output is error: cmdLine=true"));
  // The command runs with the character test on.
  EXPECT_FALSE(utils.GetProcessPidByIpPort("127.0.0.1:80", pid, error, "echo 1 | cat"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "[ProcessUtils] GetProcessPidByIpPort run cmd failed: cmdLine=echo 1 | cat"));
}

TEST(ProcessUtilsEndpointTest, LookupByPortAloneIsNotAvailable) {
  ProcessUtils utils;
  LogCapture log;
  uint32_t pid = 0;
  int error = 0;
  EXPECT_FALSE(utils.GetProcessPidByPort("80", pid, error));
  EXPECT_EQ(error, -1);
  EXPECT_EQ(utils.GetProcessPathByPort("80", error), "");
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "[ProcessUtils] GetProcessPathByPort failed, get processId error: "
                      "port=80,error=-1"));
}

}  // namespace
