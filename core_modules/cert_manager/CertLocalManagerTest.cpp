#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CertLocalManager.h"
#include "security/CryptoUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ProgramRun.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCa[] = "Tavix Razerera MITMProxy CA";

// A certificate and key for `cn` made outside the store.
struct KeyAndCert {
  CertUtils::X509Ptr cert;
  CertUtils::PKeyPtr key;
};
KeyAndCert MakeCert(const std::string& cn) {
  KeyAndCert made;
  EXPECT_TRUE(CertUtils::GenerateSelfSignedCert(made.cert, made.key, cn, 10, 2048));
  return made;
}

class CertLocalManagerTest : public testing::Test {
 protected:
  CertLocalManagerTest() {
    CryptoUtils::GetInstance()->SetRootDir(dir_.Sub("crypto"));
    manager_.InitSetting();
  }

  std::string CertDir() const { return dir_.Sub("state/data/cert"); }
  std::string UserDir() const { return CertDir() + "/alice"; }
  std::string Store(const std::string& cn, const char* suffix, bool allUsers = true) const {
    return (allUsers ? CertDir() : UserDir()) + "/" + cn + suffix;
  }
  std::vector<std::string> IndexFingerprints() {
    std::vector<std::string> fingerprints;
    for (const std::string& cn : {std::string(kCa), std::string("svc")}) {
      for (const std::string& user : {std::string(), std::string("alice")}) {
        std::string fingerprint;
        LocalCertInfo info;
        if (index_.FindLocalCert(cn, user, fingerprint, info)) fingerprints.push_back(fingerprint);
      }
    }
    return fingerprints;
  }
  std::string Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    ProgramRun run = RunProgram(args);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  std::string user_ = "alice";
  CertLocalManagerSetting index_;
  // One refill thread and a small pool: the tests issue few leaves.
  CertLocalManager manager_{&index_, [this] { return user_; }, {2048, 2, 1}};
  LogCapture log_;
};

TEST_F(CertLocalManagerTest, RootCaIsMadeOnceAndFoundAgain) {
  std::string pem;
  bool existed = true;
  const std::string path = manager_.GenerateRootCA(true, pem, existed);
  EXPECT_EQ(path, Store(kCa, ".pem"));
  EXPECT_FALSE(existed);
  EXPECT_EQ(ReadFileBytes(path), pem);
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "[CertLocal] generate root ca success:" + path));

  std::string again;
  EXPECT_EQ(manager_.GenerateRootCA(true, again, existed), path);
  EXPECT_TRUE(existed);
  EXPECT_EQ(again, pem);

  EXPECT_EQ(PermissionsOf(dir_.Sub("state/data")), 0700);
  EXPECT_EQ(PermissionsOf(CertDir()), 0700);
  EXPECT_EQ(PermissionsOf(Store(kCa, ".p12")), 0600);
  EXPECT_EQ(PermissionsOf(Store(kCa, ".pwd")), 0600);
  EXPECT_EQ(PermissionsOf(Store(kCa, ".pem")), 0644);
  EXPECT_EQ(PermissionsOf(CertDir() + "/settings.json"), 0600);
  EXPECT_EQ(IndexFingerprints(), std::vector<std::string>{CertUtils::GetFingerprintFromPem(pem)});
}

// The system and per-user module instances share the manager: two first
// requests at once make one CA, and the second is handed the first's.
TEST_F(CertLocalManagerTest, ConcurrentFirstRootCaRequestsMakeOneCa) {
  struct Answer {
    std::string path;
    std::string pem;
    bool existed = false;
  };
  Answer answers[2];
  std::thread first([&] {
    answers[0].path = manager_.GenerateRootCA(true, answers[0].pem, answers[0].existed);
  });
  std::thread second([&] {
    answers[1].path = manager_.GenerateRootCA(true, answers[1].pem, answers[1].existed);
  });
  first.join();
  second.join();
  ASSERT_NE(answers[0].path, "");
  EXPECT_EQ(answers[0].path, answers[1].path);
  EXPECT_EQ(answers[0].pem, answers[1].pem);
  EXPECT_NE(answers[0].existed, answers[1].existed);
  EXPECT_EQ(ReadFileBytes(answers[0].path), answers[0].pem);
  CertUtils::PKeyPtr key;
  CertUtils::X509Ptr cert;
  ASSERT_EQ(manager_.ParsePKCS12(kCa, key, cert, true), 0);
  EXPECT_EQ(CertUtils::X509ToPEM(cert.get()), answers[0].pem);
  EXPECT_EQ(log_.Count(KORVA_LOG_INFO, "[CertLocal] generate root ca success:" + answers[0].path),
            1u);
}

TEST_F(CertLocalManagerTest, PasswordFileOpensTheStore) {
  std::string pem;
  bool existed = false;
  ASSERT_FALSE(manager_.GenerateRootCA(true, pem, existed).empty());

  std::string password;
  ASSERT_EQ(CryptoUtils::GetInstance()->Decrypt(ReadFileBytes(Store(kCa, ".pwd")), password, true),
            0);
  EXPECT_EQ(password.size(), 24u);
  ScopedEnv pass("KORVA_TEST_P12_PASS", password);
  const std::string info = Openssl({"pkcs12", "-info", "-noout", "-in", Store(kCa, ".p12"),
                                    "-passin", "env:KORVA_TEST_P12_PASS"});
  EXPECT_NE(info.find("Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 2048"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("MAC: sha256, Iteration 1\n"), std::string::npos) << info;
  const std::string cert = Openssl({"pkcs12", "-in", Store(kCa, ".p12"), "-passin",
                                    "env:KORVA_TEST_P12_PASS", "-nokeys", "-clcerts"});
  EXPECT_NE(cert.find(pem), std::string::npos);
}

TEST_F(CertLocalManagerTest, MissingOrDamagedPemIsWrittenAgainFromTheStore) {
  std::string pem;
  bool existed = false;
  const std::string path = manager_.GenerateRootCA(true, pem, existed);
  ASSERT_FALSE(path.empty());

  for (const char* damage : {"remove", "junk"}) {
    if (std::string(damage) == "remove") {
      ASSERT_EQ(unlink(path.c_str()), 0);
    } else {
      WriteFileBytes(path, "junk");
    }
    std::string again;
    EXPECT_EQ(manager_.GenerateRootCA(true, again, existed), path) << damage;
    EXPECT_TRUE(existed);
    EXPECT_EQ(again, pem) << damage;
    EXPECT_EQ(ReadFileBytes(path), pem) << damage;
  }

  // Neither a .pem nor a readable store: the broken CA is set aside and a
  // new one made.
  ASSERT_EQ(unlink(path.c_str()), 0);
  WriteFileBytes(Store(kCa, ".p12"), "junk");
  std::string fresh;
  EXPECT_EQ(manager_.GenerateRootCA(true, fresh, existed), path);
  EXPECT_FALSE(existed);
  EXPECT_NE(fresh, pem);
}

// A CA whose PKCS#12 was cut, or whose password no longer opens (the
// machine key cut short), is not handed out: the error names the file, its
// files are kept aside, a new CA is made, and the old one's thumbprint is
// given for its trust entry to be removed.
TEST_F(CertLocalManagerTest, ABrokenRootCaIsSetAsideAndMadeAnew) {
  const std::vector<std::string> damages = {"truncated p12", "machine key cut"};
  for (const std::string& damage : damages) {
    SCOPED_TRACE(damage);
    std::string pem;
    bool existed = false;
    const std::string path = manager_.GenerateRootCA(true, pem, existed);
    ASSERT_FALSE(path.empty());
    const std::string p12 = Store(kCa, ".p12");
    const std::string bytes = ReadFileBytes(p12);
    if (damage == "truncated p12") {
      WriteFileBytes(p12, bytes.substr(0, bytes.size() / 2));
    } else {
      const std::string key = dir_.Sub("state/keys/machine.key");
      ASSERT_TRUE(std::filesystem::exists(key));
      std::filesystem::resize_file(key, 10);
    }
    const std::string damaged = ReadFileBytes(p12);
    LogCapture log;
    std::string fresh;
    std::string replaced;
    EXPECT_EQ(manager_.GenerateRootCA(true, fresh, existed, &replaced), path);
    EXPECT_FALSE(existed);
    EXPECT_NE(fresh, pem);
    EXPECT_EQ(replaced, CertUtils::GetFingerprintFromPem(pem));
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[CertLocal] root CA " + p12 +
                                             " does not open with its protected password: it is "
                                             "moved aside and a new root CA is made"))
        << log.Dump();
    size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CertDir())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(std::string(kCa) + ".p12.broken-", 0) == 0) {
        kept += ReadFileBytes(entry.path().string()) == damaged;
      }
    }
    EXPECT_EQ(kept, 1u);
    // The new CA opens again.
    std::string again;
    EXPECT_EQ(manager_.GenerateRootCA(true, again, existed), path);
    EXPECT_TRUE(existed);
    EXPECT_EQ(again, fresh);
    for (const auto& entry : std::filesystem::directory_iterator(CertDir())) {
      if (entry.path().string().find(".broken-") != std::string::npos) {
        std::filesystem::remove(entry.path());
      }
    }
  }
}

TEST_F(CertLocalManagerTest, SignedCertificatesComeFromTheAllUsersCa) {
  std::string pem;
  bool existed = false;
  ASSERT_FALSE(manager_.GenerateRootCA(false, pem, existed).empty());
  std::string certPem;
  std::string keyPem;
  EXPECT_EQ(manager_.GenerateSignedCert("host.test", {"host.test"}, certPem, keyPem), -1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CertLocal] failed to load root CA"));

  std::string caPem;
  ASSERT_FALSE(manager_.GenerateRootCA(true, caPem, existed).empty());
  const auto before = FolderEntries(CertDir());
  ASSERT_EQ(
      manager_.GenerateSignedCert("*.host.test", {"*.host.test", "127.0.0.1"}, certPem, keyPem), 0);
  std::string otherCert;
  std::string otherKey;
  ASSERT_EQ(manager_.GenerateSignedCert("*.host.test", {}, otherCert, otherKey), 0);
  EXPECT_NE(keyPem, otherKey);
  EXPECT_EQ(FolderEntries(CertDir()), before);

  WriteFileBytes(dir_.Sub("leaf.pem"), certPem);
  EXPECT_EQ(Openssl({"verify", "-CAfile", Store(kCa, ".pem"), dir_.Sub("leaf.pem")}),
            dir_.Sub("leaf.pem") + ": OK\n");
  CertUtils::PKeyPtr key = CertUtils::PEMToPrivateKey(keyPem);
  CertUtils::X509Ptr cert = CertUtils::PEMToX509(certPem);
  ASSERT_TRUE(key && cert);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
  EXPECT_EQ(manager_.GenerateSignedCert("", {}, certPem, keyPem), -1);
}

TEST_F(CertLocalManagerTest, LeavesFollowARootCaMadeAnew) {
  std::string firstCa;
  bool existed = false;
  ASSERT_FALSE(manager_.GenerateRootCA(true, firstCa, existed).empty());
  std::string certPem;
  std::string keyPem;
  ASSERT_EQ(manager_.GenerateSignedCert("host.test", {"host.test"}, certPem, keyPem), 0);
  WriteFileBytes(dir_.Sub("first-ca.pem"), firstCa);

  // The CA is replaced behind the held copy: deleted, then made again.
  ASSERT_TRUE(manager_.DeleteCerts(kCa, true));
  EXPECT_EQ(manager_.GenerateSignedCert("host.test", {"host.test"}, certPem, keyPem), -1);
  std::string secondCa;
  ASSERT_FALSE(manager_.GenerateRootCA(true, secondCa, existed).empty());
  ASSERT_FALSE(existed);
  ASSERT_NE(secondCa, firstCa);
  ASSERT_EQ(manager_.GenerateSignedCert("host.test", {"host.test"}, certPem, keyPem), 0);
  WriteFileBytes(dir_.Sub("leaf.pem"), certPem);
  EXPECT_EQ(Openssl({"verify", "-CAfile", Store(kCa, ".pem"), dir_.Sub("leaf.pem")}),
            dir_.Sub("leaf.pem") + ": OK\n");
  const ProgramRun old = RunProgram(
      {"openssl", "verify", "-CAfile", dir_.Sub("first-ca.pem"), dir_.Sub("leaf.pem")});
  EXPECT_NE(old.exit_code, 0) << old.output;
}

TEST_F(CertLocalManagerTest, ReplacingAStoreDropsTheOldFingerprint) {
  KeyAndCert first = MakeCert("svc");
  KeyAndCert second = MakeCert("svc");
  ASSERT_EQ(manager_.StorePKCS12(first.key.get(), first.cert.get(), true), 0);
  ASSERT_EQ(manager_.StorePKCS12(second.key.get(), second.cert.get(), true), 0);
  EXPECT_EQ(IndexFingerprints(),
            std::vector<std::string>{CertUtils::GetFingerprint(second.cert.get())});
  EXPECT_EQ(manager_.LoadCerts("svc", true),
            std::vector<std::string>{CertUtils::X509ToPEM(second.cert.get())});

  // The same certificate in the user's area takes over the one entry.
  ASSERT_EQ(manager_.StorePKCS12(second.key.get(), second.cert.get(), false), 0);
  LocalCertInfo info;
  ASSERT_TRUE(index_.GetLocalCert(CertUtils::GetFingerprint(second.cert.get()), info));
  EXPECT_EQ(info.user, "alice");
  EXPECT_EQ(info.certPath, Store("svc", ".p12", false));
  EXPECT_EQ(PermissionsOf(UserDir()), 0700);
}

TEST_F(CertLocalManagerTest, DeleteByFingerprintAndByName) {
  KeyAndCert made = MakeCert("svc");
  ASSERT_EQ(manager_.StorePKCS12(made.key.get(), made.cert.get(), true), 0);
  EXPECT_FALSE(manager_.DeleteCertByThumbprint(std::string(40, 'f'), true));
  EXPECT_TRUE(fs::exists(Store("svc", ".p12")));

  std::string upper = CertUtils::GetFingerprint(made.cert.get());
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_TRUE(manager_.DeleteCertByThumbprint(upper, true));
  EXPECT_FALSE(fs::exists(Store("svc", ".p12")));
  EXPECT_FALSE(fs::exists(Store("svc", ".pwd")));
  EXPECT_TRUE(IndexFingerprints().empty());

  // By name, also when the index has no entry for it.
  ASSERT_EQ(manager_.StorePKCS12(made.key.get(), made.cert.get(), true), 0);
  index_.RemoveLocalCert(CertUtils::GetFingerprint(made.cert.get()));
  EXPECT_TRUE(manager_.CheckPKCS12Exist("svc", true));
  EXPECT_TRUE(manager_.DeleteCerts("svc", true));
  EXPECT_FALSE(manager_.CheckPKCS12Exist("svc", true));
  EXPECT_FALSE(fs::exists(Store("svc", ".pwd")));
}

TEST_F(CertLocalManagerTest, NamesThatWouldLeaveTheStoreAreRefused) {
  WriteFileBytes(dir_.Sub("state/data/x.p12"), "outside");
  WriteFileBytes(dir_.Sub("state/data/x.pwd"), "outside");
  const std::vector<std::string> names = {
      "../x", "..", ".", "a/b", "a\\b", "a\nb", std::string("a\0b", 3)};
  for (const std::string& cn : names) {
    log_.Clear();
    CertUtils::PKeyPtr key;
    CertUtils::X509Ptr cert;
    EXPECT_EQ(manager_.ParsePKCS12(cn, key, cert, true), -1) << cn;
    EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CertLocal] parse p12 err, invalid input")) << cn;
    EXPECT_FALSE(manager_.CheckPKCS12Exist(cn, true)) << cn;
    EXPECT_FALSE(manager_.DeleteCerts(cn, true)) << cn;
    EXPECT_EQ(manager_.UpdatePKCS12Pwd(cn, true), -1) << cn;
  }
  EXPECT_EQ(ReadFileBytes(dir_.Sub("state/data/x.p12")), "outside");

  // A certificate whose own common name would leave the store.
  KeyAndCert sneaky = MakeCert("../x");
  EXPECT_EQ(manager_.StorePKCS12(sneaky.key.get(), sneaky.cert.get(), true), -1);
  EXPECT_EQ(ReadFileBytes(dir_.Sub("state/data/x.p12")), "outside");
  EXPECT_EQ(ReadFileBytes(dir_.Sub("state/data/x.pwd")), "outside");
}

TEST_F(CertLocalManagerTest, PerUserOperationsFailWithoutAUser) {
  KeyAndCert made = MakeCert("svc");
  ASSERT_EQ(manager_.StorePKCS12(made.key.get(), made.cert.get(), true), 0);
  user_.clear();
  log_.Clear();
  KeyAndCert other = MakeCert("svc");
  EXPECT_EQ(manager_.StorePKCS12(other.key.get(), other.cert.get(), false), -1);
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "[CertLocal] no user in the current session"));
  std::string pem;
  bool existed = false;
  EXPECT_EQ(manager_.GenerateRootCA(false, pem, existed), "");
  EXPECT_FALSE(manager_.DeleteCerts("svc", false));
  // The all-users store of the same name is untouched.
  EXPECT_EQ(manager_.LoadCerts("svc", true),
            std::vector<std::string>{CertUtils::X509ToPEM(made.cert.get())});
  EXPECT_EQ(IndexFingerprints(),
            std::vector<std::string>{CertUtils::GetFingerprint(made.cert.get())});
}

TEST_F(CertLocalManagerTest, StoreFolderThatIsALinkIsRefused) {
  const std::string elsewhere = dir_.Sub("elsewhere");
  fs::create_directories(elsewhere);
  fs::create_directories(dir_.Sub("state/data"));
  fs::remove_all(CertDir());
  fs::create_directory_symlink(elsewhere, CertDir());
  std::string pem;
  bool existed = false;
  EXPECT_EQ(manager_.GenerateRootCA(true, pem, existed), "");
  EXPECT_TRUE(FolderEntries(elsewhere).empty());
}

TEST_F(CertLocalManagerTest, NewPasswordKeepsKeyAndCertificate) {
  KeyAndCert made = MakeCert("svc");
  ASSERT_EQ(manager_.StorePKCS12(made.key.get(), made.cert.get(), false), 0);
  const std::string sealed = ReadFileBytes(Store("svc", ".pwd", false));
  ASSERT_EQ(manager_.UpdatePKCS12Pwd("svc", false), 0);
  EXPECT_NE(ReadFileBytes(Store("svc", ".pwd", false)), sealed);

  CertUtils::PKeyPtr key;
  CertUtils::X509Ptr cert;
  ASSERT_EQ(manager_.ParsePKCS12("svc", key, cert, false), 0);
  EXPECT_EQ(CertUtils::X509ToPEM(cert.get()), CertUtils::X509ToPEM(made.cert.get()));
  EXPECT_EQ(CertUtils::PrivateKeyToPEM(key.get()), CertUtils::PrivateKeyToPEM(made.key.get()));
  EXPECT_EQ(manager_.UpdatePKCS12Pwd("unknown", false), -1);
}

TEST_F(CertLocalManagerTest, StoreAdapterOperations) {
  KeyAndCert made = MakeCert("svc");
  const std::string certPem = CertUtils::X509ToPEM(made.cert.get());
  std::vector<uint8_t> keyDer;
  ASSERT_EQ(CertLocalManager::KeyPemToDer(CertUtils::PrivateKeyToPEM(made.key.get()), keyDer), 0);
  korva::sdk::CertStoreAdapter& store = manager_;
  ASSERT_TRUE(store.InstallClientCert(certPem, keyDer, true));
  EXPECT_FALSE(store.InstallClientCert(certPem, {1, 2, 3}, true));

  const auto serials = store.GetCertsSN("svc", true);
  ASSERT_EQ(serials.size(), 1u);
  EXPECT_EQ(serials[0].first, CertUtils::QuerySN(certPem));
  EXPECT_EQ(store.GetCertsTimes("svc", true),
            (std::vector<std::pair<int64_t, int64_t>>{CertUtils::GetCertsTimes(certPem)}));
  EXPECT_TRUE(store.LoadCerts("svc", false).empty());

  std::vector<uint8_t> signature;
  std::string fingerprint;
  EXPECT_FALSE(store.Sign("svc", {1}, signature, "SHA256", "PKCS1", true));
  EXPECT_FALSE(store.InstallRootCA(certPem, fingerprint));
  EXPECT_FALSE(store.InstallRootCACRL("crl", fingerprint));
  EXPECT_FALSE(store.DeleteCRLByFingerprint(std::string(40, 'a'), true));
}

TEST_F(CertLocalManagerTest, ConversionsRoundTrip) {
  KeyAndCert made = MakeCert("svc");
  const std::string certPem = CertUtils::X509ToPEM(made.cert.get());
  const std::string keyPem = CertUtils::PrivateKeyToPEM(made.key.get());
  std::vector<uint8_t> der;
  std::string pem;
  ASSERT_EQ(CertLocalManager::CertPemToDer(certPem, der), 0);
  ASSERT_EQ(CertLocalManager::CertDerToPem(der, pem), 0);
  EXPECT_EQ(pem, certPem);
  ASSERT_EQ(CertLocalManager::KeyPemToDer(keyPem, der), 0);
  ASSERT_EQ(CertLocalManager::KeyDerToPem(der, pem), 0);
  EXPECT_EQ(pem, keyPem);
  EXPECT_EQ(CertLocalManager::CertPemToDer("junk", der), -1);
  EXPECT_EQ(CertLocalManager::KeyDerToPem({}, pem), -1);
}

}  // namespace
