#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/MachineIdUtils.h"
#include "common/RegistryUtils.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "security/CryptoUtils.h"
#include "support/ChildRun.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

constexpr char kMachineGuid[] = "0123456789abcdef0123456789abcdef";

// A state folder of its own and a system root whose /etc/machine-id is
// known.
class MachineIdUtilsTest : public ::testing::Test {
 protected:
  MachineIdUtilsTest() {
    std::filesystem::create_directories(dir_.Sub("root/etc"));
    WriteFileBytes(dir_.Sub("root/etc/machine-id"), std::string(kMachineGuid) + "\n");
  }

  std::string ReadCurrentVersion(const std::string& name) {
    std::string value, error;
    return registry_.ReadValue(HKEY_LOCAL_MACHINE, CurrentVersionKey, name, value, error)
               ? value
               : "error: " + error;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  ScopedEnv system_root_{"KORVA_SYSTEM_ROOT", dir_.Sub("root")};
  korva::sdk::RegistryUtils registry_;
};

TEST_F(MachineIdUtilsTest, IdentifierIsStableAcrossCallsAndProcesses) {
  LogCapture log;
  const std::string id = MachineIdUtils::GetMachineId(false);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "[MachineIdUtils] Generate Machine success."));
  EXPECT_EQ(MachineIdUtils::GetMachineId(false), id);
  const std::string bytes = MachineIdUtils::GetMachineIdBuffer(false);
  EXPECT_EQ(
      CryptoUtils::BytesToHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
      id);
  EXPECT_EQ(ChildRun({KORVA_TEST_CHILD, "machine-id"}).Output(), id);
}

TEST_F(MachineIdUtilsTest, WithoutRegenerationTheFactsAloneAreHashed) {
  const std::string facts = MachineIdUtils::CollectMachineFacts(false);
  EXPECT_NE(facts.find(kMachineGuid), std::string::npos);
  const std::string digest = CryptoUtils::GetInstance()->GetBufferSha256Hex(
      reinterpret_cast<const unsigned char*>(facts.data()), facts.size());
  EXPECT_EQ(MachineIdUtils::GetMachineId(false), digest.substr(0, 32));
  EXPECT_EQ(ReadCurrentVersion("Random"), "error: value doesn't exist");
  EXPECT_TRUE(registry_.CheckKeyExist(HKEY_LOCAL_MACHINE, RandomKey));

  // The machine GUID is one of the facts.
  WriteFileBytes(dir_.Sub("root/etc/machine-id"), "fedcba9876543210fedcba9876543210\n");
  EXPECT_NE(MachineIdUtils::GetMachineId(false), digest.substr(0, 32));
}

// A machine hive that no longer reads (cut, overwritten) is said in the
// log with its file, kept aside with its bytes, and the stored salt is not
// replaced by a new one: the id is computed without it from then on, as
// the log says, until an operator puts the kept hive back.
TEST_F(MachineIdUtilsTest, AnUnreadableRegistryIsLoggedKeptAsideAndItsSaltNotReplaced) {
  const std::string unsalted = MachineIdUtils::GetMachineId(false);
  const std::string salted = MachineIdUtils::GetMachineId(true);
  const std::string tree = dir_.Sub("state/registry/machine/tree");
  ASSERT_TRUE(std::filesystem::exists(tree));
  const std::string whole = ReadFileBytes(tree);
  const std::string damaged = whole.substr(0, 10);
  WriteFileBytes(tree, damaged);
  LogCapture log;
  EXPECT_EQ(MachineIdUtils::GetMachineId(false), unsalted);
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, "[MachineIdUtils] registry unreadable ("))
      << log.Dump();
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, "[Registry] hive file " + tree +
                                                 " is unreadable: kept as " + tree + ".broken-"))
      << log.Dump();
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Sub("state/registry/machine"))) {
    if (entry.path().filename().string().starts_with("tree.broken-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadFileBytes(kept[0]), damaged);
  EXPECT_EQ(MachineIdUtils::GetMachineId(false), unsalted);
  EXPECT_EQ(ReadCurrentVersion("Random"), "error: value doesn't exist");

  // The kept hive, mended and put back, gives the stored id again.
  WriteFileBytes(tree, whole);
  EXPECT_EQ(MachineIdUtils::GetMachineId(false), salted);
}

TEST_F(MachineIdUtilsTest, RegenerationChangesTheIdentifierForGood) {
  const std::string before = MachineIdUtils::GetMachineId(false);
  const std::string regenerated = MachineIdUtils::GetMachineId(true);
  EXPECT_TRUE(std::regex_match(regenerated, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(regenerated, before);
  EXPECT_TRUE(
      std::regex_match(ReadCurrentVersion("Random"),
                       std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
  EXPECT_EQ(MachineIdUtils::GetMachineId(false), regenerated);
  EXPECT_EQ(ChildRun({KORVA_TEST_CHILD, "machine-id"}).Output(), regenerated);
  EXPECT_NE(MachineIdUtils::GetMachineId(true), regenerated);
}

TEST_F(MachineIdUtilsTest, PersistStoresTheGivenOrTheComputedIdentifier) {
  LogCapture log;
  EXPECT_TRUE(MachineIdUtils::PersistMachineId("given"));
  EXPECT_EQ(ReadCurrentVersion("MachineId"), "given");
  EXPECT_TRUE(MachineIdUtils::PersistMachineId(""));
  EXPECT_EQ(ReadCurrentVersion("MachineId"), MachineIdUtils::GetMachineId(false));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "[MachineIdUtils] PersistMachineId: success"));
  EXPECT_TRUE(registry_.CheckKeyExist(HKEY_LOCAL_MACHINE, MachineIdKey));
  EXPECT_EQ(ReadCurrentVersion("Random"), "error: value doesn't exist");
}

TEST_F(MachineIdUtilsTest, AProcessThatMayNotChangeTheMachineHiveGetsNoSalt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string unsalted = MachineIdUtils::GetMachineId(false);
  const std::string salted = MachineIdUtils::GetMachineId(true);
  for (const std::string& folder : {dir_.path(), dir_.Sub("state")}) {
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }
  std::optional<UserToken> nobody = UserToken::ForUid(65534);
  ASSERT_TRUE(nobody);
  EXPECT_EQ(ChildRun({KORVA_TEST_CHILD, "machine-id"}, nobody).Output(), unsalted);
  EXPECT_EQ(MachineIdUtils::GetMachineId(false), salted);
}

}  // namespace
