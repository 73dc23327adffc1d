#include "platform/DataProtection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "platform/ThreadImpersonation.h"
#include "platform/UserToken.h"
#include "support/FileFixtures.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Scope = DataProtection::Scope;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

class DataProtectionTest : public ::testing::Test {
 protected:
  std::optional<Bytes> Protect(const Bytes& plain, const Bytes& entropy, Scope scope) {
    Bytes blob;
    if (!DataProtection::Protect(plain.data(), plain.size(), entropy.data(), entropy.size(),
                                 scope, blob)) {
      return std::nullopt;
    }
    return blob;
  }
  std::optional<Bytes> Unprotect(const Bytes& blob, const Bytes& entropy, Scope scope) {
    Bytes plain{1, 2, 3};
    SetLastError(ERROR_SUCCESS);
    if (!DataProtection::Unprotect(blob.data(), blob.size(), entropy.data(), entropy.size(),
                                   scope, plain)) {
      EXPECT_TRUE(plain.empty());
      return std::nullopt;
    }
    return plain;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  const std::string keys_ = dir_.Sub("state/keys");
};

}  // namespace

TEST_F(DataProtectionTest, RoundTripsInBothScopesWithAndWithoutEntropy) {
  const Bytes secret = B("p12 password \x01\x02");
  for (Scope scope : {Scope::kMachine, Scope::kUser}) {
    for (const Bytes& entropy : {Bytes(), B("installation entropy")}) {
      auto blob = Protect(secret, entropy, scope);
      ASSERT_TRUE(blob);
      EXPECT_EQ(blob->size(), secret.size() + DataProtection::kOverhead);
      EXPECT_EQ((*blob)[0], DataProtection::kBlobVersion);
      EXPECT_EQ(Unprotect(*blob, entropy, scope), secret);
    }
  }
  // Fresh nonces: the same secret never seals the same twice.
  EXPECT_NE(Protect(secret, {}, Scope::kMachine), Protect(secret, {}, Scope::kMachine));
}

TEST_F(DataProtectionTest, KeysAreOwnerOnlyAndMadeOnce) {
  ASSERT_TRUE(Protect(B("x"), {}, Scope::kMachine));
  ASSERT_TRUE(Protect(B("x"), {}, Scope::kUser));
  const std::string machine = DataProtection::KeyPath(Scope::kMachine);
  const std::string user = DataProtection::KeyPath(Scope::kUser);
  EXPECT_EQ(machine, keys_ + "/machine.key");
  EXPECT_EQ(user, keys_ + "/user-" + std::to_string(geteuid()) + ".key");
  EXPECT_EQ(PermissionsOf(keys_), 0700);
  for (const std::string& path : {machine, user}) {
    EXPECT_EQ(PermissionsOf(path), 0600) << path;
    EXPECT_EQ(ReadFileBytes(path).size(), DataProtection::kKeyLen) << path;
  }
  EXPECT_NE(ReadFileBytes(machine), ReadFileBytes(user));

  const std::string before = ReadFileBytes(machine);
  auto blob = Protect(B("later"), {}, Scope::kMachine);
  EXPECT_EQ(ReadFileBytes(machine), before);
  EXPECT_EQ(Unprotect(*blob, {}, Scope::kMachine), B("later"));
}

TEST_F(DataProtectionTest, ConcurrentFirstUsersShareOneKey) {
  constexpr int kUsers = 8;
  std::vector<Bytes> blobs(kUsers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUsers; ++i) {
    threads.emplace_back([&, i] {
      DataProtection::Protect(reinterpret_cast<const uint8_t*>("abc"), 3, nullptr, 0,
                              Scope::kMachine, blobs[i]);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const Bytes& blob : blobs) EXPECT_EQ(Unprotect(blob, {}, Scope::kMachine), B("abc"));
  EXPECT_EQ(FolderEntries(keys_), std::vector<std::string>{"machine.key"});
}

TEST_F(DataProtectionTest, RefusesAlteredBlobsAndOtherEntropyOrScope) {
  const Bytes entropy = B("e");
  auto blob = Protect(B("secret text"), entropy, Scope::kMachine);
  ASSERT_TRUE(blob);

  // Every byte is covered: version, nonce, ciphertext and tag.
  for (size_t i = 0; i < blob->size(); ++i) {
    Bytes altered = *blob;
    altered[i] ^= 0x01;
    EXPECT_FALSE(Unprotect(altered, entropy, Scope::kMachine)) << "byte " << i;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  }
  Bytes cut(blob->begin(), blob->end() - 1);
  EXPECT_FALSE(Unprotect(cut, entropy, Scope::kMachine));
  EXPECT_FALSE(Unprotect(Bytes(3, 1), entropy, Scope::kMachine));
  EXPECT_FALSE(Unprotect(*blob, {}, Scope::kMachine));
  EXPECT_FALSE(Unprotect(*blob, B("f"), Scope::kMachine));
  EXPECT_FALSE(Unprotect(*blob, entropy, Scope::kUser));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

// A key file of another size (cut short, emptied) can open nothing: it is
// kept aside, untouched, and a new key made, so that sealing works again.
TEST_F(DataProtectionTest, AKeyFileOfAnotherSizeIsKeptAsideAndANewKeyMade) {
  mkdir(dir_.Sub("state").c_str(), 0755);
  mkdir(keys_.c_str(), 0700);
  const std::string machine = DataProtection::KeyPath(Scope::kMachine);
  for (const std::string& content : {std::string(), std::string(10, 'k'), std::string(33, 'k')}) {
    SCOPED_TRACE(content.size());
    WriteFileBytes(machine, content);
    Bytes blob;
    ASSERT_TRUE(DataProtection::Protect(reinterpret_cast<const uint8_t*>("a"), 1, nullptr, 0,
                                        Scope::kMachine, blob));
    Bytes plain;
    EXPECT_TRUE(DataProtection::Unprotect(blob.data(), blob.size(), nullptr, 0, Scope::kMachine,
                                          plain));
    EXPECT_EQ(ReadFileBytes(machine).size(), DataProtection::kKeyLen);
    size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(keys_)) {
      if (entry.path().filename().string().rfind("machine.key.broken-", 0) != 0) continue;
      kept += ReadFileBytes(entry.path().string()) == content;
      std::filesystem::remove(entry.path());
    }
    EXPECT_EQ(kept, 1u);
    std::filesystem::remove(machine);
  }
}

TEST_F(DataProtectionTest, AnImpersonatingThreadProtectsForTheUserItActsAs) {
  if (geteuid() != 0) GTEST_SKIP() << "impersonating another user takes root";
  const std::optional<UserToken> nobody = UserToken::ForName("nobody");
  ASSERT_TRUE(nobody);
  const std::optional<Bytes> roots = Protect(B("root's"), {}, Scope::kUser);
  ASSERT_TRUE(roots);

  std::optional<Bytes> blob;
  std::optional<Bytes> opened;
  std::optional<Bytes> roots_opened;
  std::optional<Bytes> machine;
  uint32_t error = 0;
  uid_t acting_as = 0;
  std::thread as_nobody([&] {
    if (!ThreadImpersonation::Impersonate(*nobody)) return;
    blob = Protect(B("nobody's"), B("e"), Scope::kUser);
    error = GetLastError();
    acting_as = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    if (blob) opened = Unprotect(*blob, B("e"), Scope::kUser);
    roots_opened = Unprotect(*roots, {}, Scope::kUser);
    machine = Protect(B("machine's"), {}, Scope::kMachine);
    ThreadImpersonation::Revert();
  });
  as_nobody.join();
  ASSERT_TRUE(blob) << "error " << error;
  EXPECT_EQ(acting_as, nobody->uid);
  EXPECT_EQ(opened, B("nobody's"));
  // Each user has a key of its own; the machine's is one.
  EXPECT_FALSE(roots_opened);
  EXPECT_FALSE(Unprotect(*blob, B("e"), Scope::kUser));
  ASSERT_TRUE(machine);
  EXPECT_EQ(Unprotect(*machine, {}, Scope::kMachine), B("machine's"));
  // The process keeps nobody's key, private to itself.
  const std::string key = keys_ + "/user-" + std::to_string(nobody->uid) + ".key";
  EXPECT_EQ(OwnerOf(key), 0u);
  EXPECT_EQ(PermissionsOf(key), 0600);
}
