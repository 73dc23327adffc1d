#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/CertStoreDir.h"
#include "platform/LastError.h"
#include "platform/SystemTrustAnchors.h"
#include "platform/ThreadImpersonation.h"
#include "support/CertFixtures.h"
#include "support/CertStoreSandbox.h"
#include "support/FileFixtures.h"

namespace {

using Location = CertStoreDir::Location;

// The DER of each item, in list order.
std::vector<std::string> Ders(const std::vector<CertStoreDir::Item>& items) {
  std::vector<std::string> ders;
  for (const CertStoreDir::Item& item : items) ders.push_back(item.der);
  return ders;
}

class CertStoreDirTest : public testing::Test {
 protected:
  std::unique_ptr<CertStoreDir> Machine(const std::string& name) {
    std::unique_ptr<CertStoreDir> store = CertStoreDir::Open(Location::kLocalMachine, name);
    EXPECT_NE(store, nullptr) << "error " << GetLastError();
    return store;
  }

  CertStoreSandbox sandbox_{KORVA_TEST_CHILD};
};

TEST_F(CertStoreDirTest, CertificatesListInOrderOfAdditionAndKeepTheirPlace) {
  std::unique_ptr<CertStoreDir> store = Machine("My");
  ASSERT_TRUE(store);
  const std::optional<std::string> b = store->AddCertificate("cert-b");
  const std::optional<std::string> a = store->AddCertificate("cert-a");
  const std::optional<std::string> c = store->AddCertificate("cert-c");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, Sha1Hex("cert-a"));
  EXPECT_EQ(store->AddCertificate("cert-b"), b);
  EXPECT_EQ(Ders(store->Certificates()), (std::vector<std::string>{"cert-b", "cert-a", "cert-c"}));
  EXPECT_EQ(store->Certificates()[1].thumbprint, *a);
  EXPECT_EQ(store->FindCertificate(*a), "cert-a");

  // Store names ignore case; the machine's files are readable by all.
  const std::string folder = sandbox_.MachineStore("MY");
  EXPECT_EQ(PermissionsOf(folder), 0755);
  EXPECT_EQ(PermissionsOf(folder + "/" + *a + ".der"), 0644);

  // A file removed by other means drops out; one placed by other means
  // follows the indexed ones.
  ASSERT_EQ(unlink((folder + "/" + *a + ".der").c_str()), 0);
  const std::string stray(40, 'f');
  WriteFileBytes(folder + "/" + stray + ".der", "stray");
  // A FIFO is no certificate, and reading the store never waits on one.
  ASSERT_EQ(mkfifo((folder + "/" + std::string(40, 'e') + ".der").c_str(), 0644), 0);
  EXPECT_EQ(Ders(store->Certificates()), (std::vector<std::string>{"cert-b", "cert-c", "stray"}));
  EXPECT_EQ(store->Certificates()[2].thumbprint, stray);

  ASSERT_TRUE(store->DeleteCertificate(*b));
  EXPECT_FALSE(store->DeleteCertificate(*b));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Ders(store->Certificates()), (std::vector<std::string>{"cert-c", "stray"}));
  EXPECT_FALSE(store->FindCertificate("../" + *c));
}

TEST_F(CertStoreDirTest, CrlsAndKeyProviderPropertiesLiveBesideTheCertificates) {
  std::unique_ptr<CertStoreDir> store = Machine("ROOT2");
  ASSERT_TRUE(store);
  const std::optional<std::string> crl = store->AddCrl("crl-1");
  const std::optional<std::string> cert = store->AddCertificate("cert-1");
  ASSERT_TRUE(crl && cert);
  EXPECT_EQ(Ders(store->Crls()), std::vector<std::string>{"crl-1"});
  EXPECT_EQ(Ders(store->Certificates()), std::vector<std::string>{"cert-1"});

  CertStoreDir::KeyProvInfo info;
  info.container = std::string("odd \"name\"\n\xff\x01/../", 17);
  info.provider = "Microsoft Enhanced Cryptographic Provider v1.0";
  info.provider_type = 1;
  info.flags = 0x20;
  info.key_spec = 1;
  ASSERT_TRUE(store->SetKeyProvInfo(*cert, info));
  std::optional<CertStoreDir::KeyProvInfo> back = store->GetKeyProvInfo(*cert);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->container, info.container);
  EXPECT_EQ(back->provider, info.provider);
  EXPECT_EQ(back->provider_type, 1u);
  EXPECT_EQ(back->flags, 0x20u);
  EXPECT_EQ(back->key_spec, 1u);
  EXPECT_FALSE(store->SetKeyProvInfo(*crl, info));

  // A property file nested past what the reader takes is no property.
  const std::string prop = ReadFileBytes(sandbox_.MachineStore("ROOT2") + "/" + *cert + ".prop");
  ASSERT_FALSE(prop.empty());
  WriteFileBytes(sandbox_.MachineStore("ROOT2") + "/" + *cert + ".prop",
                 "{\"container\": " + std::string(5000, '[') + std::string(5000, ']') + "}");
  EXPECT_FALSE(store->GetKeyProvInfo(*cert));
  WriteFileBytes(sandbox_.MachineStore("ROOT2") + "/" + *cert + ".prop", prop);

  // Deleting the certificate takes its property along.
  ASSERT_TRUE(store->DeleteCertificate(*cert));
  EXPECT_FALSE(store->GetKeyProvInfo(*cert));
  ASSERT_TRUE(store->DeleteCrl(*crl));
  EXPECT_TRUE(store->Crls().empty());
}

TEST_F(CertStoreDirTest, StoreNamesAreCheckedAndUserScopesAreNotMadeByOpening) {
  EXPECT_EQ(CertStoreDir::Open(Location::kLocalMachine, "../MY"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(CertStoreDir::Open(Location::kLocalMachine, ""), nullptr);
  EXPECT_EQ(CertStoreDir::Open(Location::kCurrentUser, "MY"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.UserScope(geteuid())));

  ASSERT_TRUE(CertStoreDir::MakeUserScope(UserToken::Current()));
  EXPECT_EQ(PermissionsOf(sandbox_.UserScope(geteuid())), 0700);
  std::unique_ptr<CertStoreDir> mine = CertStoreDir::Open(Location::kCurrentUser, "MY");
  ASSERT_TRUE(mine);
  ASSERT_TRUE(mine->AddCertificate("mine"));
  EXPECT_EQ(PermissionsOf(sandbox_.UserScope(geteuid()) + "/MY"), 0700);
  EXPECT_EQ(CertStoreDir::UserScopes(), std::vector<uid_t>{geteuid()});
}

TEST_F(CertStoreDirTest, KeyContainersAreExclusivePrivateFilesNamedByDigest) {
  const std::string name = "korva-../../etc/x";
  ScopedFd container = CertStoreDir::CreateKeyContainer(Location::kLocalMachine, name);
  ASSERT_TRUE(container.valid()) << GetLastError();
  ASSERT_TRUE(CertStoreDir::ImportKey(container, "-----BEGIN PRIVATE KEY-----\n"));
  container.Reset();

  const std::string keys = sandbox_.StoresFolder() + "/LocalMachine/keys";
  EXPECT_EQ(PermissionsOf(keys), 0700);
  const std::vector<std::string> files = FolderEntries(keys);
  ASSERT_EQ(files.size(), 1u);
  // SHA-256 of the name.
  EXPECT_EQ(files[0], KeyContainerFileName(name));
  EXPECT_EQ(PermissionsOf(keys + "/" + files[0]), 0600);
  EXPECT_EQ(CertStoreDir::ReadKeyContainer(Location::kLocalMachine, name),
            "-----BEGIN PRIVATE KEY-----\n");

  EXPECT_FALSE(CertStoreDir::CreateKeyContainer(Location::kLocalMachine, name).valid());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(CertStoreDir::DeleteKeyContainer(Location::kLocalMachine, name));
  EXPECT_FALSE(CertStoreDir::DeleteKeyContainer(Location::kLocalMachine, name));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(CertStoreDir::ReadKeyContainer(Location::kLocalMachine, name));

  // Whatever takes the name, a link included, makes the name taken.
  ASSERT_EQ(symlink("/nowhere", (keys + "/" + files[0]).c_str()), 0);
  EXPECT_FALSE(CertStoreDir::CreateKeyContainer(Location::kLocalMachine, name).valid());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(std::filesystem::exists("/nowhere"));
}

TEST_F(CertStoreDirTest, LongContainerNamesAndContainersOfEarlierReleases) {
  // Fifty CJK characters: far over the longest file name in hex.
  std::string name;
  for (int i = 0; i < 50; ++i) name += "\xe4\xb8\xad";
  ScopedFd container = CertStoreDir::CreateKeyContainer(Location::kLocalMachine, name);
  ASSERT_TRUE(container.valid()) << GetLastError();
  ASSERT_TRUE(CertStoreDir::ImportKey(container, "long\n"));
  container.Reset();
  EXPECT_EQ(CertStoreDir::ReadKeyContainer(Location::kLocalMachine, name), "long\n");
  ASSERT_TRUE(CertStoreDir::DeleteKeyContainer(Location::kLocalMachine, name));

  // A container named in hex of the name, as earlier releases wrote it.
  const std::string keys = sandbox_.StoresFolder() + "/LocalMachine/keys";
  WriteFileBytes(keys + "/6f6c64.pem", "old\n");
  EXPECT_EQ(CertStoreDir::ReadKeyContainer(Location::kLocalMachine, "old"), "old\n");
  EXPECT_FALSE(CertStoreDir::CreateKeyContainer(Location::kLocalMachine, "old").valid());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(CertStoreDir::DeleteKeyContainer(Location::kLocalMachine, "old"));
  EXPECT_TRUE(std::filesystem::is_empty(keys));
}

TEST_F(CertStoreDirTest, MachineRootCertificatesGoIntoTheSystemTrust) {
  KeyPtr key = MakeRsaKey();
  const std::string pem = MakeSubjectCertPem({{"CN", "Korva Test Root"}}, key.get());
  std::unique_ptr<CertStoreDir> root = Machine("Root");
  ASSERT_TRUE(root);
  const std::optional<std::string> thumbprint = root->AddCertificate(PemToDer(pem));
  ASSERT_TRUE(thumbprint);
  EXPECT_EQ(*thumbprint, Sha1HexOfPem(pem));
  EXPECT_EQ(ReadFileBytes(sandbox_.TrustFile(*thumbprint)), pem);
  EXPECT_EQ(PermissionsOf(sandbox_.TrustFile(*thumbprint)), 0644);
  EXPECT_EQ(sandbox_.UpdaterRuns(), 1u);

  // CRLs and other stores stay out of it.
  ASSERT_TRUE(root->AddCrl("crl"));
  ASSERT_TRUE(Machine("MY")->AddCertificate(PemToDer(pem)));
  EXPECT_EQ(sandbox_.UpdaterRuns(), 1u);

  ASSERT_TRUE(root->DeleteCertificate(*thumbprint));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.TrustFile(*thumbprint)));
  EXPECT_EQ(sandbox_.UpdaterRuns(), 2u);
}

TEST_F(CertStoreDirTest, AFailingTrustUpdaterFailsTheRootStore) {
  ScopedEnv updater("KORVA_TRUST_UPDATE_COMMAND",
                    WindowsCommandLine::FromArgv({KORVA_TEST_CHILD, "exit", "3"}));
  std::unique_ptr<CertStoreDir> root = Machine("ROOT");
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->AddCertificate("root"));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  // Neither the store nor the system trust keeps it.
  EXPECT_TRUE(root->Certificates().empty());
  EXPECT_TRUE(std::filesystem::is_empty(sandbox_.dir().Sub("trust")));
}

TEST_F(CertStoreDirTest, LocalTrustKeepsMachineRootsInTheStateFolder) {
  const std::string local = sandbox_.dir().Sub("state") + "/trust-anchors";
  struct Case {
    const char* local_trust;
    const char* folder_setting;
    std::string folder;
    std::string updater;
  };
  const Case cases[] = {
      {"1", "", local, "true"},
      {"0", "", "/usr/local/share/ca-certificates/korva", "update-ca-certificates"},
      {"", "", "/usr/local/share/ca-certificates/korva", "update-ca-certificates"},
      // A folder of its own still wins.
      {"1", "/somewhere/else", "/somewhere/else", "true"},
  };
  ScopedEnv updater("KORVA_TRUST_UPDATE_COMMAND", "");
  for (const Case& c : cases) {
    ScopedEnv setting("KORVA_LOCAL_TRUST", c.local_trust);
    ScopedEnv folder("KORVA_TRUST_ANCHOR_DIR", c.folder_setting);
    EXPECT_EQ(SystemTrustAnchors::Folder(), c.folder) << c.local_trust << " " << c.folder_setting;
    EXPECT_EQ(SystemTrustAnchors::UpdateCommand(), c.updater) << c.local_trust;
  }

  ScopedEnv setting("KORVA_LOCAL_TRUST", "1");
  ScopedEnv folder("KORVA_TRUST_ANCHOR_DIR", "");
  KeyPtr key = MakeRsaKey();
  const std::string pem = MakeSubjectCertPem({{"CN", "Korva Local Root"}}, key.get());
  std::unique_ptr<CertStoreDir> root = Machine("ROOT");
  ASSERT_TRUE(root);
  const std::optional<std::string> thumbprint = root->AddCertificate(PemToDer(pem));
  ASSERT_TRUE(thumbprint) << "error " << GetLastError();
  EXPECT_EQ(ReadFileBytes(local + "/" + *thumbprint + ".crt"), pem);
  ASSERT_TRUE(root->DeleteCertificate(*thumbprint));
  EXPECT_TRUE(std::filesystem::is_empty(local));
}

TEST_F(CertStoreDirTest, UserFileStepRemovesOnlyARegularFileReachedWithoutLinks) {
  ASSERT_TRUE(CertStoreDir::MakeUserScope(UserToken::Current()));
  std::unique_ptr<CertStoreDir> mine = CertStoreDir::Open(Location::kCurrentUser, "MY");
  ASSERT_TRUE(mine);
  const std::optional<std::string> thumbprint = mine->AddCertificate("user cert");
  ASSERT_TRUE(thumbprint);
  ASSERT_TRUE(mine->SetKeyProvInfo(*thumbprint, {}));

  std::string upper = *thumbprint;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  std::string path;
  for (const std::string& bad :
       {std::string("../") + *thumbprint, std::string(".") + *thumbprint, std::string()}) {
    EXPECT_EQ(CertStoreDir::DeleteUserCertificateFile(geteuid(), "MY", bad, &path),
              CertStoreDir::FileRemoval::kNotFound);
  }
  EXPECT_EQ(CertStoreDir::DeleteUserCertificateFile(geteuid(), "MY", upper, &path),
            CertStoreDir::FileRemoval::kRemoved);
  EXPECT_EQ(path, sandbox_.UserScope(geteuid()) + "/MY/" + *thumbprint + ".der");
  EXPECT_TRUE(mine->Certificates().empty());
  EXPECT_FALSE(mine->GetKeyProvInfo(*thumbprint));
  EXPECT_EQ(CertStoreDir::DeleteUserCertificateFile(geteuid(), "MY", upper, &path),
            CertStoreDir::FileRemoval::kNotFound);

  // A store folder replaced by a link is not followed.
  const std::string elsewhere = sandbox_.dir().Sub("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  WriteFileBytes(elsewhere + "/" + *thumbprint + ".der", "victim");
  const std::string store = sandbox_.UserScope(geteuid()) + "/MY";
  std::filesystem::remove_all(store);
  ASSERT_EQ(symlink(elsewhere.c_str(), store.c_str()), 0);
  EXPECT_EQ(CertStoreDir::DeleteUserCertificateFile(geteuid(), "MY", *thumbprint, &path),
            CertStoreDir::FileRemoval::kNotFound);
  EXPECT_EQ(ReadFileBytes(elsewhere + "/" + *thumbprint + ".der"), "victim");
}

TEST_F(CertStoreDirTest, ServiceMakesAUserScopeThatTheImpersonatingThreadFills) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's scope takes root";
  std::optional<UserToken> nobody = UserToken::ForName("nobody");
  ASSERT_TRUE(nobody);
  sandbox_.OpenToAll();
  ASSERT_TRUE(CertStoreDir::MakeUserScope(*nobody));
  ASSERT_TRUE(CertStoreDir::MakeUserScope(UserToken::Current()));
  const std::string scope = sandbox_.UserScope(nobody->uid);
  EXPECT_EQ(OwnerOf(scope), nobody->uid);
  EXPECT_EQ(PermissionsOf(scope), 0700);
  EXPECT_EQ(CertStoreDir::UserScopes(), (std::vector<uid_t>{0, nobody->uid}));

  std::optional<std::string> thumbprint;
  std::thread as_nobody([&] {
    if (!ThreadImpersonation::Impersonate(*nobody)) return;
    if (std::unique_ptr<CertStoreDir> store = CertStoreDir::Open(Location::kCurrentUser, "MY")) {
      thumbprint = store->AddCertificate("nobody's");
    }
    ThreadImpersonation::Revert();
  });
  as_nobody.join();
  ASSERT_TRUE(thumbprint);
  EXPECT_EQ(OwnerOf(scope + "/MY/" + *thumbprint + ".der"), nobody->uid);
  // Root's own user store is another one.
  std::unique_ptr<CertStoreDir> own = CertStoreDir::Open(Location::kCurrentUser, "MY");
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->Certificates().empty());
}



// A store folder other accounts can read: one of them holding its flock
// delays a root writer for a bounded time, then the write fails and says so.
TEST_F(CertStoreDirTest, AnotherAccountHoldingTheStoreLockDelaysAWriterOnlySoLong) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hold the lock as another account";
  std::unique_ptr<CertStoreDir> store = Machine("My");
  ASSERT_TRUE(store);
  const std::optional<std::string> added = store->AddCertificate("cert-a");
  ASSERT_TRUE(added);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    // Opened as a member of the program group may open it (the sandbox's
    // own folders keep others out), then held as another account.
    const int fd = open(sandbox_.MachineStore("MY").c_str(), O_RDONLY | O_DIRECTORY);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(3);
    if (write(ready[1], "x", 1) != 1) _exit(4);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the holder could not take the lock";
  close(ready[0]);
  EXPECT_FALSE(store->DeleteCertificate(*added));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(store->DeleteCertificate(*added));
}

}  // namespace
