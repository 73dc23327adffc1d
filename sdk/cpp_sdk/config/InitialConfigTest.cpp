#include "config/InitialConfig.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/RegConfigUtils.h"
#include "platform/LastError.h"
#include "platform/RegistryStore.h"
#include "platform/ScopedRegistryKey.h"
#include "support/ProgramRun.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

constexpr char kInstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Install\\Daskel-EDR-Agent";

class InitialConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScopedRegistryKey key;
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE,
                                       u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Install\\"
                                       u"Daskel-EDR-Agent",
                                       KEY_ALL_ACCESS, key.receive(), nullptr),
              ERROR_SUCCESS);
  }

  void Store(const std::string& name, const std::string& value) {
    ASSERT_EQ(RegConfigUtils::GetInstance()->SetValue(kInstallKey, name, value, 1, ""), 0);
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  InitialConfig config_;
};

TEST_F(InitialConfigTest, InstallDirIsReadOnceAsStored) {
  Store("InstallDir", "D:\\Agent\\");
  EXPECT_EQ(config_.GetInstallDir(), "D:\\Agent\\");
  Store("InstallDir", "E:\\Other");
  EXPECT_EQ(config_.GetInstallDir(), "D:\\Agent\\");
  EXPECT_EQ(config_.GetInstallDrive(), "D:\\");
}

TEST_F(InitialConfigTest, SetInstallDirBeforeTheFirstReadSuppressesIt) {
  Store("InstallDir", "D:\\Agent");
  config_.SetInstallDir("\\\\server\\share");
  EXPECT_EQ(config_.GetInstallDir(), "\\\\server\\share");
  EXPECT_EQ(config_.GetInstallDrive(), "\\:\\");
}

// Without "InstallDir", the executable's own folder (the program sits at the
// top of the install folder), kept.
TEST_F(InitialConfigTest, WithoutInstallDirTheExecutablesFolder) {
  std::string root = dir_.Sub("Agent");
  std::filesystem::create_directories(root);
  std::filesystem::copy_file(KORVA_INSTALL_DIR_PROBE, root + "/probe");
  ProgramRun run = RunProgram({root + "/probe"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, root + "\n");

  std::string first = config_.GetInstallDir();
  Store("InstallDir", "D:\\Agent");
  EXPECT_EQ(config_.GetInstallDir(), first);
}

TEST_F(InitialConfigTest, AgentVersionAndUninstallInfo) {
  Store("Version", "1.0");
  EXPECT_EQ(config_.GetAgentVersion(), "1.0");
  EXPECT_TRUE(config_.SetAgentVersion("2.0"));
  Store("Version", "3.0");
  EXPECT_EQ(config_.GetAgentVersion(), "2.0");  // no read after a successful write

  // A write that fails (the registry is gone, so the key is missing) keeps
  // the version read before.
  InitialConfig fresh;
  EXPECT_EQ(fresh.GetAgentVersion(), "3.0");
  std::filesystem::remove_all(dir_.Sub("state/registry"));
  EXPECT_FALSE(fresh.SetAgentVersion("4.0"));
  EXPECT_EQ(fresh.GetAgentVersion(), "3.0");

  std::map<std::string, std::string> info{{"Other", "kept"}, {"DisplayIcon", "old"}};
  config_.GetUninstallInfo(info);
  EXPECT_EQ(info, (std::map<std::string, std::string>{
                      {"DisplayIcon", ""}, {"Other", "kept"}, {"UninstallString", ""}}));
  EXPECT_EQ(config_.GetInstallTimeStamp(), "");
}

}  // namespace
