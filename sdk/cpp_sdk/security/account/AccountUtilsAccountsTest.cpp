#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/ProcessUtils.h"
#include "platform/ChildProcess.h"
#include "platform/LastError.h"
#include "platform/UserToken.h"
#include "security/account/AccountUtils.h"
#include "support/LogCapture.h"
#include "support/PrivateEtc.h"
#include "support/TempDir.h"

namespace {

// Runs a tool of the passwd package with `input` on its standard input and
// returns its exit code.
int Tool(const std::vector<std::string>& argv, const std::string& input = "") {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // The inputs are short enough for the pipe to hold them.
  if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return -1;
  close(fds[1]);
  LaunchSpec spec;
  spec.program = "/usr/sbin/" + argv[0];
  spec.search_path = false;
  spec.argv = argv;
  spec.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
  spec.stdin_fd = fds[0];
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(spec);
  close(fds[0]);
  uint32_t code = 0;
  if (!child || child->Wait(ChildProcess::kInfinite) != WAIT_OBJECT_0 ||
      !child->GetExitCode(code)) {
    return -1;
  }
  return static_cast<int>(code);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The line of `name` in /etc/shadow.
std::string ShadowLine(const std::string& name) {
  std::istringstream lines(ReadFile("/etc/shadow"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + ":", 0) == 0) return line;
  }
  return "";
}

// Accounts made in the private /etc: an administrator by membership, one by
// primary group, a plain user and a system account in the sudo group, each
// with a password.
void AddAccounts() {
  ASSERT_EQ(Tool({"groupadd", "-f", "sudo"}), 0);
  ASSERT_EQ(Tool({"useradd", "-M", "-G", "sudo", "korva-adm"}), 0);
  ASSERT_EQ(Tool({"useradd", "-M", "-g", "sudo", "korva-prim"}), 0);
  ASSERT_EQ(Tool({"useradd", "-M", "korva-user"}), 0);
  ASSERT_EQ(Tool({"useradd", "-M", "-r", "-G", "sudo", "korva-sys"}), 0);
  ASSERT_EQ(Tool({"chpasswd"}, "korva-adm:Adm-1234\nkorva-prim:Prim-1234\n"
                               "korva-user:User-1234\nkorva-sys:Sys-1234\n"),
            0);
}

class AccountsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "changing accounts takes root";
  }
};

TEST_F(AccountsTest, AccountFacts) {
  ASSERT_EQ(RunWithPrivateEtc([] {
              AddAccounts();
              for (const char* name : {"root", "korva-adm", "korva-user"}) {
                EXPECT_TRUE(AccountUtils::IsUserExist(name)) << name;
              }
              struct Case {
                const char* name;
                bool admin;
              } admins[] = {{"root", true},
                            {"korva-adm", true},
                            {"korva-prim", true},
                            {"korva-user", false},
                            {"korva-sys", true}};
              for (const Case& c : admins) {
                EXPECT_EQ(AccountUtils::IsAdminAccount(c.name), c.admin) << c.name;
                EXPECT_FALSE(AccountUtils::IsUserAccountDisabled(c.name)) << c.name;
              }

              LogCapture log;
              EXPECT_FALSE(AccountUtils::IsUserExist("korva-missing"));
              EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "User korva-missing not found"));
              EXPECT_FALSE(AccountUtils::IsAdminAccount("korva-missing"));
              EXPECT_FALSE(AccountUtils::IsUserAccountDisabled("korva-missing"));
              EXPECT_EQ(log.Count(KORVA_LOG_ERROR,
                                  "Failed to get user account info. Error code: 2221"),
                        2u)
                  << log.Dump();

              // An account that expired yesterday is disabled; one that
              // expires tomorrow is not yet.
              const long today = static_cast<long>(time(nullptr) / 86400);
              ASSERT_EQ(Tool({"usermod", "-e", std::to_string(today - 1), "korva-user"}), 0);
              EXPECT_TRUE(AccountUtils::IsUserAccountDisabled("korva-user"));
              ASSERT_EQ(Tool({"usermod", "-e", std::to_string(today + 1), "korva-user"}), 0);
              EXPECT_FALSE(AccountUtils::IsUserAccountDisabled("korva-user"));
            }),
            0);
}

TEST_F(AccountsTest, DisableThenEnableChangesOnlyTheLock) {
  ASSERT_EQ(RunWithPrivateEtc([] {
              AddAccounts();
              const std::string before = ShadowLine("korva-user");
              ASSERT_FALSE(before.empty());
              LogCapture log;
              ASSERT_TRUE(AccountUtils::DisableAccount("korva-user"));
              EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "User account korva-user is disabled."));
              EXPECT_TRUE(AccountUtils::IsUserAccountDisabled("korva-user"));
              EXPECT_EQ(ShadowLine("korva-user"), "korva-user:!" + before.substr(11));
              ASSERT_TRUE(AccountUtils::EnableAccount("korva-user"));
              EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "User account korva-user is enabled."));
              EXPECT_FALSE(AccountUtils::IsUserAccountDisabled("korva-user"));
              EXPECT_EQ(ShadowLine("korva-user"), before);
            }),
            0);
}

TEST_F(AccountsTest, NamesThatAreNoAccountRunNothing) {
  ASSERT_EQ(RunWithPrivateEtc([] {
              AddAccounts();
              // A usermod that records its arguments stands in for the real
              // one, in this namespace only.
              TempDir dir;
              const std::string record = dir.Sub("record");
              const std::string fake = dir.Sub("usermod");
              std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << record << "\n";
              ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
              ASSERT_EQ(mount(fake.c_str(), "/usr/sbin/usermod", nullptr, MS_BIND, nullptr), 0);

              LogCapture log;
              for (const char* name : {"-e", "x;y", "", "korva-missing"}) {
                EXPECT_FALSE(AccountUtils::DisableAccount(name)) << name;
                EXPECT_FALSE(AccountUtils::EnableAccount(name)) << name;
              }
              EXPECT_EQ(log.Count(KORVA_LOG_ERROR,
                                  "Failed to disable user account, Error code: 2221"),
                        4u);
              EXPECT_EQ(
                  log.Count(KORVA_LOG_ERROR, "Failed to enable user account, Error code: 2221"),
                  4u);
              EXPECT_EQ(ReadFile(record), "");

              // An account's name goes after "--".
              EXPECT_TRUE(AccountUtils::DisableAccount("korva-user"));
              EXPECT_EQ(ReadFile(record), "-L\n--\nkorva-user\n");
            }),
            0);
}

TEST_F(AccountsTest, CheckAdminAccountNumCountsEnabledAdministrators) {
  ASSERT_EQ(RunWithPrivateEtc([] {
              const uint32_t before = AccountUtils::CheckAdminAccountNum();
              AddAccounts();
              // The two new ordinary administrators; not the system account.
              EXPECT_EQ(AccountUtils::CheckAdminAccountNum(), before + 2);
              ASSERT_TRUE(AccountUtils::DisableAccount("korva-adm"));
              EXPECT_EQ(AccountUtils::CheckAdminAccountNum(), before + 1);
              ASSERT_TRUE(AccountUtils::EnableAccount("korva-adm"));
              EXPECT_EQ(AccountUtils::CheckAdminAccountNum(), before + 2);
            }),
            0);
}

TEST_F(AccountsTest, LastPasswordSetTimeIsTheStartOfTheDay) {
  ASSERT_EQ(RunWithPrivateEtc([] {
              AddAccounts();
              const long long day_before = time(nullptr) / 86400;
              ASSERT_EQ(Tool({"chpasswd"}, "korva-user:Changed-1234\n"), 0);
              const std::string set = AccountUtils::GetLastPasswordSetTime("korva-user");
              const long long day_after = time(nullptr) / 86400;
              EXPECT_TRUE(set == std::to_string(day_before * 86400000) ||
                          set == std::to_string(day_after * 86400000))
                  << set;

              LogCapture log;
              EXPECT_EQ(AccountUtils::GetLastPasswordSetTime("korva-missing"), "");
              EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Failed to get user info"));
            }),
            0);
}

TEST_F(AccountsTest, UserSidIsTheSidOfTheUsersProcesses) {
  ASSERT_EQ(RunWithPrivateEtc([] {
              AddAccounts();
              std::optional<UserToken> user = UserToken::ForName("korva-user");
              ASSERT_TRUE(user.has_value());
              LaunchSpec spec;
              spec.program = "/bin/sleep";
              spec.search_path = false;
              spec.argv = {"sleep", "60"};
              spec.user = user;
              std::unique_ptr<ChildProcess> child = ChildProcess::Start(spec);
              ASSERT_TRUE(child);
              uint32_t logon_id = 0;
              std::string domain, name, sid;
              const bool read = ProcessUtils().GetProcessUserInfo(
                  static_cast<uint32_t>(child->pid()), logon_id, domain, name, sid);
              kill(child->pid(), SIGKILL);
              child->Wait(ChildProcess::kInfinite);
              ASSERT_TRUE(read);
              EXPECT_EQ(name, "korva-user");
              EXPECT_EQ(AccountUtils::GetUserSid("korva-user"), sid);
              EXPECT_NE(sid, AccountUtils::GetUserSid("korva-adm"));

              ASSERT_TRUE(ProcessUtils().GetProcessUserInfo(static_cast<uint32_t>(getpid()),
                                                            logon_id, domain, name, sid));
              EXPECT_EQ(AccountUtils::GetUserSid("root"), sid);
              EXPECT_EQ(AccountUtils::GetUserSid("korva-missing"), "");
            }),
            0);
}

}  // namespace
