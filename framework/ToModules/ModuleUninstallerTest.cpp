#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/MachineIdUtils.h"
#include "framework/ToModules/ModuleUninstaller.h"
#include "platform/UserToken.h"
#include "security/cert/LocalRootCaName.h"
#include "security/cert/windows/WinCertStore.h"
#include "support/CertFixtures.h"
#include "support/CertStoreSandbox.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

namespace {

using korva::ModuleUninstaller;
using korva::sdk::WinCertStore;

// A clean-up over the stores of a sandbox: the session user is `nobody` (the
// fixed session; the system root has no other sessions, and its /proc is the
// real one so the process's own user is known).
class ModuleUninstallerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = MakeRsaKey().release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }

  void SetUp() override {
    ASSERT_EQ(mkdir(sandbox_.dir().Sub("system").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/proc", sandbox_.dir().Sub("system/proc").c_str()), 0);
    deviceId_ = MachineIdUtils::GetMachineId(false);
    ASSERT_EQ(deviceId_.size(), 32u);
  }

  // A client certificate in the machine's (or the session user's) "MY"; its
  // fingerprint.
  std::string Client(const std::string& commonName, bool machine = true) {
    const std::string pem = MakeSubjectCertPem({{"O", "Korva"}, {"CN", commonName}}, key_);
    EXPECT_TRUE(store_.InstallClientCert(pem, RsaKeyPkcs1Der(key_), machine)) << log_.Dump();
    return Sha1HexOfPem(pem);
  }
  std::string RootCa(const std::string& commonName) {
    std::string fingerprint;
    EXPECT_TRUE(store_.InstallRootCA(MakeSubjectCertPem({{"CN", commonName}}, key_), fingerprint));
    return fingerprint;
  }
  std::string Crl(time_t lastUpdate) {
    std::string fingerprint;
    EXPECT_TRUE(store_.InstallRootCACRL(MakeCrlPem("Korva CA", key_, lastUpdate), fingerprint));
    return fingerprint;
  }

  bool InMachine(const std::string& store, const std::string& fingerprint,
                 const std::string& suffix = ".der") const {
    return std::filesystem::exists(sandbox_.MachineStore(store) + "/" + fingerprint + suffix);
  }
  bool InUser(uid_t uid, const std::string& fingerprint) const {
    return std::filesystem::exists(sandbox_.UserScope(uid) + "/MY/" + fingerprint + ".der");
  }

  std::string WriteFile(const std::string& text) {
    const std::string path = sandbox_.dir().Sub("uninstall.json");
    WriteFileBytes(path, text);
    return path;
  }

  // The index of the first log line that is exactly `message`, or -1.
  long LineIndex(const std::string& message) const {
    const std::vector<LogCapture::Line> lines = log_.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].message == message) return static_cast<long>(i);
    }
    return -1;
  }

  static EVP_PKEY* key_;
  CertStoreSandbox sandbox_{KORVA_TEST_CHILD};
  ScopedEnv system_root_{"KORVA_SYSTEM_ROOT", sandbox_.dir().Sub("system")};
  ScopedEnv fixed_user_{"KORVA_SESSION_USER", "nobody"};
  LogCapture log_;
  WinCertStore store_;
  ModuleUninstaller uninstaller_;
  std::string deviceId_;
};

EVP_PKEY* ModuleUninstallerTest::key_ = nullptr;

TEST_F(ModuleUninstallerTest, RemovesExactlyWhatIsListedMemberByMemberInByteOrder) {
  if (geteuid() != 0) GTEST_SKIP() << "the user's store is reached by impersonation, as root";
  std::optional<UserToken> nobody = UserToken::ForName("nobody");
  ASSERT_TRUE(nobody);
  sandbox_.OpenToAll();

  const std::string global = Client("machine client");
  const std::string keptGlobal = Client("kept machine client");
  const std::string device = Client("device " + deviceId_);
  const std::string otherDevice = Client("device 0123456789abcdef0123456789abcdef");
  const std::string user = Client("user client", false);
  const std::string keptUser = Client("kept user client", false);
  const std::string ca = RootCa("Korva Root CA");
  const std::string keptCa = RootCa("Kept Root CA");
  const std::string crl = Crl(kJan2024);
  const std::string keptCrl = Crl(kJan2024 + 86400);
  log_.Clear();

  const std::string path = WriteFile(R"({
    "bob": {"rootCAFingerprints": [")" +
                                     ca + R"("], "certCRLFingerprints": [")" + crl + R"("]},
    "*global*": {"userCertFingerprints": [")" +
                                     global + R"("]},
    "alice": {"userCertFingerprints": [")" +
                                     user + R"("], "otherFingerprints": [")" + keptUser + R"("]}
  })");
  ASSERT_TRUE(uninstaller_.DeleteUserCert(path.c_str())) << log_.Dump();

  EXPECT_FALSE(InMachine("MY", global));
  EXPECT_TRUE(InMachine("MY", keptGlobal));
  EXPECT_FALSE(InMachine("MY", device));
  EXPECT_TRUE(InMachine("MY", otherDevice));
  EXPECT_FALSE(InUser(nobody->uid, user));
  EXPECT_TRUE(InUser(nobody->uid, keptUser));
  EXPECT_FALSE(InMachine("ROOT", ca));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.TrustFile(ca)));
  EXPECT_TRUE(InMachine("ROOT", keptCa));
  EXPECT_FALSE(InMachine("ROOT", crl, ".crl"));
  EXPECT_TRUE(InMachine("ROOT", keptCrl, ".crl"));

  const long first = LineIndex("[ModuleUninstaller] DeleteUserCert config file " + path + ".");
  const long globalLine =
      LineIndex("[ModuleUninstaller] DeleteCert fingerprint(" + global + ") user(*global*)");
  const long aliceLine =
      LineIndex("[ModuleUninstaller] DeleteCert fingerprint(" + user + ") user(alice)");
  const long crlLine = LineIndex("[ModuleUninstaller] DeleteCRL fingerprint(" + crl + ")");
  const long caLine = LineIndex("[ModuleUninstaller] DeleteRootCA fingerprint(" + ca + ")");
  const long deviceLine =
      LineIndex("[ModuleUninstaller] Delete device cert device id: " + deviceId_ + ".");
  EXPECT_EQ(first, 0) << log_.Dump();
  EXPECT_LT(first, globalLine);
  EXPECT_LT(globalLine, aliceLine);
  EXPECT_LT(aliceLine, crlLine);
  EXPECT_LT(crlLine, caLine);
  EXPECT_LT(caLine, deviceLine);
  EXPECT_EQ(log_.Count(KORVA_LOG_INFO, "Deleted 1 certificate that matches " + deviceId_), 1u);
}

// The agent's root CA left trusted but unlisted (a stop between trusting
// and recording it), in the machine's "ROOT" and the system trust or in
// the system trust alone: found by its name and removed; another unlisted
// root CA stays.
TEST_F(ModuleUninstallerTest, TheAgentsUnlistedRootCaIsFoundAndRemoved) {
  const std::string agentCa = RootCa(korva::sdk::kLocalRootCaName);
  const std::string keptCa = RootCa("Kept Root CA");
  EVP_PKEY* otherKey = MakeRsaKey().release();
  const std::string trustOnlyPem = MakeSubjectCertPem({{"CN", korva::sdk::kLocalRootCaName}},
                                                      otherKey);
  EVP_PKEY_free(otherKey);
  const std::string trustOnly = Sha1HexOfPem(trustOnlyPem);
  WriteFileBytes(sandbox_.TrustFile(trustOnly), trustOnlyPem);
  ASSERT_TRUE(InMachine("ROOT", agentCa));
  ASSERT_TRUE(std::filesystem::exists(sandbox_.TrustFile(agentCa)));

  ASSERT_TRUE(uninstaller_.DeleteUserCert(WriteFile("{}").c_str())) << log_.Dump();
  EXPECT_FALSE(InMachine("ROOT", agentCa));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.TrustFile(agentCa)));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.TrustFile(trustOnly)));
  EXPECT_TRUE(InMachine("ROOT", keptCa));
  EXPECT_TRUE(std::filesystem::exists(sandbox_.TrustFile(keptCa)));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "[ModuleUninstaller] Found the agent's root CA " + agentCa +
                                           " in the system trust"));
}

TEST_F(ModuleUninstallerTest, FilesThatAreNotJsonOrEmptyRemoveNothing) {
  const std::string device = Client("device " + deviceId_);
  log_.Clear();

  EXPECT_FALSE(uninstaller_.DeleteUserCert(
      WriteFile("{\"*global*\": {\"userCertFingerprints\": [").c_str()));
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR,
                             "[ModuleUninstaller] DeleteUserCert failed when parsing json, error="))
      << log_.Dump();
  EXPECT_FALSE(uninstaller_.DeleteUserCert(WriteFile("").c_str()));
  EXPECT_FALSE(uninstaller_.DeleteUserCert(sandbox_.dir().Sub("missing.json").c_str()));
  EXPECT_FALSE(uninstaller_.DeleteUserCert(nullptr));
  EXPECT_TRUE(InMachine("MY", device));
  EXPECT_EQ(
      log_.Count(KORVA_LOG_ERROR, "[ModuleUninstaller] DeleteUserCert failed certStore is nullptr"),
      0u);
}

TEST_F(ModuleUninstallerTest, OddShapesAreSkippedAndTheDeviceStepStillRuns) {
  const std::string listed = Client("listed client");
  const std::string device = Client("device " + deviceId_);

  // An array root: its members have no names.
  ASSERT_TRUE(uninstaller_.DeleteUserCert(
      WriteFile(R"([{"userCertFingerprints": [")" + listed + R"("]}])").c_str()));
  EXPECT_TRUE(InMachine("MY", listed));
  EXPECT_FALSE(InMachine("MY", device));

  const std::string device2 = Client("second device " + deviceId_);
  log_.Clear();
  ASSERT_TRUE(uninstaller_.DeleteUserCert(WriteFile(R"({
    "a": [")" + listed + R"("],
    "b": "text",
    "c": null,
    "*global*": {
      "userCertFingerprints": [{"x": ")" + listed + R"("}, [")" +
                                                    listed + R"("], null, 12, true,
                               ")" + listed + R"(", ")" +
                                                    listed + R"("],
      "rootCAFingerprints": ")" + listed + R"("
    }
  })")
                                              .c_str()))
      << log_.Dump();
  EXPECT_FALSE(InMachine("MY", listed));
  EXPECT_FALSE(InMachine("MY", device2));
  // Numbers and true/false are texts; the store refuses them.
  EXPECT_TRUE(
      log_.Has(KORVA_LOG_INFO, "[ModuleUninstaller] DeleteCert fingerprint(12) user(*global*)"));
  EXPECT_TRUE(
      log_.Has(KORVA_LOG_INFO, "[ModuleUninstaller] DeleteCert fingerprint(true) user(*global*)"));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "Invalid thumbprint format."));
  // The fingerprint listed twice: the second time it is found nowhere.
  EXPECT_EQ(log_.Count(KORVA_LOG_INFO,
                       "[ModuleUninstaller] DeleteCert fingerprint(" + listed + ") user(*global*)"),
            2u);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "Can't find Cert in User Space."));
  EXPECT_EQ(
      log_.Count(KORVA_LOG_INFO, "[ModuleUninstaller] DeleteRootCA fingerprint(" + listed + ")"),
      0u);
}

TEST_F(ModuleUninstallerTest, EmptyObjectRemovesOnlyTheDeviceCertificate) {
  const std::string other = Client("other client");
  const std::string device = Client("device " + deviceId_);
  ASSERT_TRUE(uninstaller_.DeleteUserCert(WriteFile("{}").c_str()));
  EXPECT_FALSE(InMachine("MY", device));
  EXPECT_TRUE(InMachine("MY", other));
}

TEST_F(ModuleUninstallerTest, DeviceStepWithoutAnIdentifierRemovesNothing) {
  const std::string other = Client("any client");
  EXPECT_FALSE(uninstaller_.DeleteDeviceCert(store_, "", true));
  EXPECT_TRUE(
      log_.Has(KORVA_LOG_ERROR, "[ModuleUninstaller] Delete device cert skipped: no device id."));
  EXPECT_TRUE(InMachine("MY", other));
}

}  // namespace
