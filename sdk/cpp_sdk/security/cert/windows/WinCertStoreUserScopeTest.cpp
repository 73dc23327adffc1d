// The logged-on user's stores, reached by impersonation, and the file step
// that removes a certificate from any user's store. The session user is
// `nobody` (the fixed session): the system root is a tree without logind or
// utmp sessions whose /proc is the real one, so that the process's own user
// is known.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ThreadImpersonation.h"
#include "platform/UserToken.h"
#include "security/cert/windows/WinCertStore.h"
#include "support/CertFixtures.h"
#include "support/CertStoreSandbox.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

namespace {

using korva::sdk::WinCertStore;

class WinCertStoreUserScopeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = MakeRsaKey().release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "impersonating the session user takes root";
    std::optional<UserToken> nobody = UserToken::ForName("nobody");
    ASSERT_TRUE(nobody);
    nobody_ = *nobody;
    sandbox_.OpenToAll();
    ASSERT_EQ(mkdir(sandbox_.dir().Sub("system").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/proc", sandbox_.dir().Sub("system/proc").c_str()), 0);
  }

  // A client certificate installed in nobody's "MY"; its thumbprint.
  std::string InstallForNobody(const std::string& commonName) {
    const std::string pem = MakeSubjectCertPem({{"CN", commonName}}, key_);
    EXPECT_TRUE(store_.InstallClientCert(pem, RsaKeyPkcs1Der(key_), false)) << log_.Dump();
    return Sha1HexOfPem(pem);
  }
  std::string NobodysFile(const std::string& thumbprint) const {
    return sandbox_.UserScope(nobody_.uid) + "/MY/" + thumbprint + ".der";
  }

  static EVP_PKEY* key_;
  UserToken nobody_;
  CertStoreSandbox sandbox_{KORVA_TEST_CHILD};
  ScopedEnv system_root_{"KORVA_SYSTEM_ROOT", sandbox_.dir().Sub("system")};
  ScopedEnv fixed_user_{"KORVA_SESSION_USER", "nobody"};
  LogCapture log_;
  WinCertStore store_;
};

EVP_PKEY* WinCertStoreUserScopeTest::key_ = nullptr;

TEST_F(WinCertStoreUserScopeTest, TheSessionUsersStoresBelongToThatUser) {
  const std::string thumbprint = InstallForNobody("user device");
  EXPECT_FALSE(ThreadImpersonation::IsImpersonating());

  const std::string scope = sandbox_.UserScope(nobody_.uid);
  EXPECT_EQ(OwnerOf(scope), nobody_.uid);
  EXPECT_EQ(PermissionsOf(scope), 0700);
  EXPECT_EQ(OwnerOf(NobodysFile(thumbprint)), nobody_.uid);
  const std::vector<std::string> keys = FolderEntries(scope + "/keys");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(OwnerOf(scope + "/keys/" + keys[0]), nobody_.uid);
  EXPECT_EQ(PermissionsOf(scope + "/keys/" + keys[0]), 0600);
  const std::string prop = ReadFileBytes(scope + "/MY/" + thumbprint + ".prop");
  EXPECT_NE(prop.find("\"flags\" : 0"), std::string::npos) << prop;

  EXPECT_EQ(store_.LoadCerts("user device", false).size(), 1u);
  EXPECT_TRUE(store_.LoadCerts("user device", true).empty());
  EXPECT_EQ(store_.GetCertsSN("user device", false).size(), 1u);
  EXPECT_EQ(store_.GetCertsTimes("user device", false).size(), 1u);
  std::vector<uint8_t> signature;
  EXPECT_TRUE(store_.Sign("user device", {1, 2, 3}, signature, "SHA256", "PKCS1", false))
      << log_.Dump();
  EXPECT_TRUE(store_.DeleteCerts("user device", false));
  EXPECT_FALSE(std::filesystem::exists(NobodysFile(thumbprint)));
  EXPECT_FALSE(ThreadImpersonation::IsImpersonating());
}

TEST_F(WinCertStoreUserScopeTest, WithoutASessionOnlyTheFileStepRuns) {
  const std::string thumbprint = InstallForNobody("left behind");
  ScopedEnv no_session("KORVA_SESSION_USER", "");
  log_.Clear();

  std::vector<uint8_t> signature;
  EXPECT_FALSE(store_.InstallClientCert(MakeSubjectCertPem({{"CN", "x"}}, key_),
                                        RsaKeyPkcs1Der(key_), false));
  EXPECT_TRUE(store_.LoadCerts("left behind", false).empty());
  EXPECT_FALSE(store_.DeleteCerts("left behind", false));
  EXPECT_FALSE(store_.Sign("left behind", {1}, signature, "SHA256", "PKCS1", false));
  EXPECT_TRUE(store_.GetCertsSN("left behind", false).empty());
  EXPECT_TRUE(store_.GetCertsTimes("left behind", false).empty());
  EXPECT_FALSE(store_.DeleteCRLByFingerprint(std::string(40, 'a'), false));
  size_t failures = 0;
  for (const LogCapture::Line& line : log_.lines()) {
    if (line.level == KORVA_LOG_ERROR &&
        line.message.rfind("Impersonation failed! err: ", 0) == 0) {
      ++failures;
    }
  }
  EXPECT_EQ(failures, 7u) << log_.Dump();
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "[WinCertStore] GetCertsSN failed "));
  EXPECT_TRUE(std::filesystem::exists(NobodysFile(thumbprint)));

  // The store step cannot run; the file step, as the service, still does.
  EXPECT_TRUE(store_.DeleteCertByThumbprint(thumbprint, false));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Remove Cert in path:" + NobodysFile(thumbprint)));
  EXPECT_FALSE(std::filesystem::exists(NobodysFile(thumbprint)));
  EXPECT_FALSE(ThreadImpersonation::IsImpersonating());
}

TEST_F(WinCertStoreUserScopeTest, FileStepRemovesACertificateFoundOnlyInAUsersStore) {
  const std::string thumbprint = InstallForNobody("roaming");
  const std::string keys = sandbox_.UserScope(nobody_.uid) + "/keys";
  ASSERT_TRUE(store_.DeleteCertByThumbprint(thumbprint, true));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Certificate(" + thumbprint + ") not in root."));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Remove Cert in path:" + NobodysFile(thumbprint)));
  EXPECT_FALSE(std::filesystem::exists(NobodysFile(thumbprint)));
  // Key containers are never the file step's.
  EXPECT_EQ(FolderEntries(keys).size(), 1u);

  EXPECT_FALSE(store_.DeleteCertByThumbprint(thumbprint, true));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "Can't find Cert in User Space."));
}

TEST_F(WinCertStoreUserScopeTest, FileStepFollowsNoLinkAndTakesOnlyHexNames) {
  const std::string thumbprint = InstallForNobody("planted");

  // Names that are not hex digits alone remove nothing.
  for (const std::string& bad : {"../MY/" + thumbprint, "." + thumbprint, thumbprint + "/"}) {
    EXPECT_FALSE(store_.DeleteCertByThumbprint(bad, true)) << bad;
  }
  EXPECT_TRUE(std::filesystem::exists(NobodysFile(thumbprint)));

  // The user's "MY" replaced by a link to a folder the user may not touch.
  const std::string victim = sandbox_.dir().Sub("victim");
  ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
  WriteFileBytes(victim + "/" + thumbprint + ".der", "precious");
  const std::string my = sandbox_.UserScope(nobody_.uid) + "/MY";
  std::filesystem::remove_all(my);
  ASSERT_EQ(symlink(victim.c_str(), my.c_str()), 0);
  log_.Clear();
  EXPECT_FALSE(store_.DeleteCertByThumbprint(thumbprint, true));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "Can't find Cert in User Space."));
  EXPECT_EQ(ReadFileBytes(victim + "/" + thumbprint + ".der"), "precious");
}

}  // namespace
