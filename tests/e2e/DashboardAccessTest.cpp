// The dashboard against another local user: a process of `nobody` reaches
// 127.0.0.1 like every local account, but neither reads the access token
// nor gets anything but /health without it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserToken.h"
#include "proxy/flow_data.h"
#include "support/DashboardToken.h"
#include "support/ProgramRun.h"
#include "support/RootOnly.h"
#include "support/RunningDashboard.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva {
namespace {

class DashboardAccessTest : public testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_ROOT("running a client as another user");
    nobody_ = UserToken::ForName("nobody");
    ASSERT_TRUE(nobody_.has_value());
    // Every folder on the way is open to the other user, so that only the
    // token file's own mode keeps it.
    dashboard_.emplace();
    ASSERT_TRUE(dashboard_->started());
    for (const std::string& folder : {dir_.path(), dir_.Sub("state"), dir_.Sub("state/llmproxy")}) {
      ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
    }
    Flow flow = flow_data::new_flow("F000001");
    flow.raw_request = R"({"messages":[{"role":"user","content":"my medical history is ..."}]})";
    dashboard_->Add(flow);
  }

  // `args` run as nobody (no groups); exit code and output.
  ProgramRun AsNobody(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody_->uid),
                                     "--regid=" + std::to_string(nobody_->gid), "--clear-groups"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }
  // The status nobody's curl gets for `method` `path`, with `extra` curl
  // arguments.
  std::string StatusAsNobody(const std::string& method, const std::string& path,
                             std::vector<std::string> extra = {}) {
    std::vector<std::string> curl = {"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-X",
                                     method};
    curl.insert(curl.end(), extra.begin(), extra.end());
    curl.push_back("http://127.0.0.1:" + std::to_string(dashboard_->port()) + path);
    const ProgramRun run = AsNobody(curl);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  std::optional<UserToken> nobody_;
  std::optional<RunningDashboard> dashboard_;
};

TEST_F(DashboardAccessTest, AnotherUserGets401EverywhereButHealthAndCannotReadTheToken) {
  const std::vector<std::string> json = {"-H", "Content-Type: application/json", "-d",
                                         R"({"file_path":"x.json"})"};
  EXPECT_EQ(StatusAsNobody("GET", "/flows"), "401");
  EXPECT_EQ(StatusAsNobody("DELETE", "/flows"), "401");
  EXPECT_EQ(StatusAsNobody("POST", "/flows/save", json), "401");
  EXPECT_EQ(StatusAsNobody("GET", "/"), "401");
  EXPECT_EQ(StatusAsNobody("GET", "/?token=guess"), "401");
  EXPECT_EQ(StatusAsNobody("GET", "/health"), "200");

  const ProgramRun read = AsNobody({"cat", DashboardTokenPath()});
  EXPECT_NE(read.exit_code, 0);
  EXPECT_NE(read.output.find("Permission denied"), std::string::npos) << read.output;
  EXPECT_EQ(read.output.find(DashboardToken()), std::string::npos);

  // The store and the flows folder are as they were.
  const auto flows = dashboard_->Send("GET /flows HTTP/1.1\r\nHost: 127.0.0.1:" +
                                      std::to_string(dashboard_->port()) + "\r\n" +
                                      DashboardAuthorization() + "\r\n\r\n");
  EXPECT_NE(flows.body().find("my medical history"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("state/llmproxy/flows/x.json")));
}

TEST_F(DashboardAccessTest, WithTheTokenTheClearIsLoggedWithTheOtherUsersUid) {
  EXPECT_EQ(StatusAsNobody("DELETE", "/flows", {"-H", DashboardAuthorization()}), "200");
  const std::string logged = "Dashboard: flows cleared by uid " + std::to_string(nobody_->uid) + " (";
  bool found = false;
  for (const auto& line : RunningDashboard::log().lines()) found = found || line.text.rfind(logged, 0) == 0;
  EXPECT_TRUE(found) << logged;
}

}  // namespace
}  // namespace korva
