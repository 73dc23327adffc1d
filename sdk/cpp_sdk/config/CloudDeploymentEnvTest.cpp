#include "config/CloudDeploymentEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/InitialConfig.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// SHA-256 of "example.test" and of the empty text.
constexpr char kExampleDigest[] =
    "9b263fbcb589853137b33ddcafa5bcc5403464ead4da766d0f819348bf8d472c";
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class CloudDeploymentEnvTest : public ::testing::Test {
 protected:
  CloudDeploymentEnvTest() { CloudDeploymentEnv::SetExpectedDigestForTesting(kExampleDigest); }

  std::string NetConfig(const std::string& line) {
    std::filesystem::create_directories(dir_.Sub("etc"));
    std::string path = dir_.Sub("etc/netconfig.ini");
    std::ofstream(path) << "[NetConfig]\n" << line << "\n";
    return path;
  }

  TempDir dir_;
};

TEST_F(CloudDeploymentEnvTest, ServerNameRules) {
  struct Case {
    std::string line;
    int expected;
  };
  for (const Case& c : {Case{"serverIp=mgmt.example.test", 0}, Case{"serverIp=MGMT.EXAMPLE.TEST", 1},
                        Case{"serverIp=mgmt.Example.test", 1}, Case{"serverIp =  mgmt.example.test  ", 0},
                        Case{"serverIp=mgmt", 1}, Case{"serverIp=10.0.0.1", 1},
                        Case{"serverIp=mgmt.", 1}, Case{"other=x", 1}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CloudDeploymentEnv::CheckPrivateDeployment(NetConfig(c.line)), c.expected);
  }
}

TEST_F(CloudDeploymentEnvTest, TrailingFullStopComparesTheEmptyTextsDigest) {
  CloudDeploymentEnv::SetExpectedDigestForTesting(kEmptyDigest);
  EXPECT_EQ(CloudDeploymentEnv::CheckPrivateDeployment(NetConfig("serverIp=mgmt.")), 0);
}

TEST_F(CloudDeploymentEnvTest, MissingFileCountsAsPrivateOnceAndForAll) {
  LogCapture log;
  InitialConfig::GetInstance()->SetInstallDir(dir_.path());
  EXPECT_EQ(CloudDeploymentEnv::IsPrivateDeployment(), 1);
  NetConfig("serverIp=mgmt.example.test");
  EXPECT_EQ(CloudDeploymentEnv::IsPrivateDeployment(), 1);
  EXPECT_EQ(log.Count(KORVA_LOG_ERROR, "[CloudDeploymentEnv] Read serverIp failed, err: Get value "
                                       "failed, no section name(NetConfig)"),
            1u);
}

}  // namespace
