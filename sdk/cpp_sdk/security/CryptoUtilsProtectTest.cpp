#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadImpersonation.h"
#include "platform/UserToken.h"
#include "security/CryptoUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

// Each test runs in its own process, so the root directory it sets is the
// first and only one.
class DataProtectTest : public ::testing::Test {
 protected:
  DataProtectTest() { crypto_->SetRootDir(dir_.Sub("root")); }

  // Alters one byte in the middle of the blob behind a protected text.
  static std::string Altered(const std::string& text) {
    unsigned char* blob = nullptr;
    int length = 0;
    EXPECT_EQ(CryptoUtils::Base64Decode(text, &blob, &length), 0);
    blob[length / 2] ^= 0x20;
    std::string altered = CryptoUtils::Base64Encode(blob, length);
    free(blob);
    return altered;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  CryptoUtils* crypto_ = CryptoUtils::GetInstance();
  const std::string entropy_ = dir_.Sub("root/etc/korva_sdk_key_manager/entropy");
  LogCapture log_;
};

}  // namespace

TEST_F(DataProtectTest, RoundTripsInMachineAndUserScope) {
  const std::string secret = "pkcs12 password: \xc3\xa9t\xc3\xa9";
  for (bool machine : {true, false}) {
    const std::string text = crypto_->Encrypt(secret, machine);
    ASSERT_FALSE(text.empty()) << log_.Dump();
    EXPECT_EQ(text.find('\n'), std::string::npos);

    std::string plain;
    EXPECT_EQ(crypto_->Decrypt(text, plain, machine), 0);
    EXPECT_EQ(plain, secret);

    unsigned char* buffer = nullptr;
    int length = -1;
    ASSERT_EQ(crypto_->Decrypt(text, &buffer, &length, machine), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), secret);
    EXPECT_EQ(buffer[length], '\0');
    free(buffer);

    // Sealed for one scope, it does not open in the other.
    EXPECT_EQ(crypto_->Decrypt(text, plain, !machine), -1);
  }
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_INFO, "[CryptoUtils] after encrypt len="));

  // The entropy: 24 characters of Base64 text made on first use, owner only.
  EXPECT_EQ(ReadFileBytes(entropy_).size(), 24u);
  EXPECT_EQ(PermissionsOf(entropy_), 0600);
}

TEST_F(DataProtectTest, AlteredOrForeignTextsAreRefused) {
  const std::string text = crypto_->Encrypt("secret", true);
  ASSERT_FALSE(text.empty());
  std::string plain = "untouched";
  EXPECT_EQ(crypto_->Decrypt(Altered(text), plain, true), -1);
  EXPECT_EQ(plain, "untouched");
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CryptoUtils] CryptUnprotectData err=13"))
      << log_.Dump();

  EXPECT_EQ(crypto_->Decrypt("not base64 at all!", plain, true), -1);
  EXPECT_EQ(crypto_->Decrypt("", plain, true), -1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CryptoUtils] Decrypt fail, msg is empty"));
  EXPECT_EQ(crypto_->Encrypt("", true), "");
  EXPECT_EQ(crypto_->Encrypt(nullptr, 4, true), "");
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CryptoUtils] encrypt, invalid input"));
}

TEST_F(DataProtectTest, TheEntropyBindsTextsToTheInstallation) {
  const std::string text = crypto_->Encrypt("secret", true);
  ASSERT_FALSE(text.empty());
  WriteFileBytes(entropy_, "another installation's entropy");
  std::string plain;
  EXPECT_EQ(crypto_->Decrypt(text, plain, true), -1);
}

TEST_F(DataProtectTest, FirstUsersAtOnceShareOneEntropy) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove(entropy_);
    std::vector<std::string> texts(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { texts[i] = crypto_->Encrypt("secret " + std::to_string(i), true); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
      std::string plain;
      EXPECT_EQ(crypto_->Decrypt(texts[i], plain, true), 0) << round << " " << i;
      EXPECT_EQ(plain, "secret " + std::to_string(i));
    }
  }
}

TEST_F(DataProtectTest, AnEmptyEntropyFileIsMadeAnew) {
  const std::string folder = dir_.Sub("root/etc/korva_sdk_key_manager");
  std::filesystem::create_directories(folder);
  WriteFileBytes(entropy_, "");
  char* entropy = nullptr;
  int length = 0;
  ASSERT_TRUE(crypto_->GetCryptEntropy(&entropy, &length));
  EXPECT_EQ(length, 24);
  EXPECT_EQ(ReadFileBytes(entropy_), std::string(entropy, length));
  free(entropy);
}

// An entropy file that exists but cannot be read is kept: protection goes on
// without entropy, and such texts still open once the entropy is back.
TEST_F(DataProtectTest, AnUnreadableEntropyIsKeptAndTextsProtectedWithoutItStillOpen) {
  std::filesystem::create_directories(entropy_);  // a folder where the file should be
  const std::string text = crypto_->Encrypt("secret", false);
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "[CryptoUtils] GetCryptEntropy cannot read"))
      << log_.Dump();
  EXPECT_TRUE(std::filesystem::is_directory(entropy_));

  std::filesystem::remove(entropy_);
  log_.Clear();
  std::string plain;
  EXPECT_EQ(crypto_->Decrypt(text, plain, false), 0) << log_.Dump();
  EXPECT_EQ(plain, "secret");
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "[CryptoUtils] CryptUnprotectData err(13), try again"));
  EXPECT_EQ(ReadFileBytes(entropy_).size(), 24u);
}

TEST_F(DataProtectTest, AServiceThreadImpersonatingAUserStillUsesTheInstallationsEntropy) {
  if (geteuid() != 0) GTEST_SKIP() << "impersonating another user takes root";
  const std::optional<UserToken> nobody = UserToken::ForName("nobody");
  ASSERT_TRUE(nobody);
  const std::string machine = crypto_->Encrypt("the service's", true);
  ASSERT_FALSE(machine.empty()) << log_.Dump();

  std::string machine_plain;
  std::string user_text;
  std::string user_plain;
  std::thread as_nobody([&] {
    if (!ThreadImpersonation::Impersonate(*nobody)) return;
    crypto_->Decrypt(machine, machine_plain, true);
    user_text = crypto_->Encrypt("nobody's", false);
    crypto_->Decrypt(user_text, user_plain, false);
    ThreadImpersonation::Revert();
  });
  as_nobody.join();
  EXPECT_EQ(machine_plain, "the service's") << log_.Dump();
  EXPECT_EQ(user_plain, "nobody's") << log_.Dump();
  // The user's text is nobody's, and the entropy stays the service's.
  std::string plain;
  EXPECT_EQ(crypto_->Decrypt(user_text, plain, false), -1);
  EXPECT_EQ(OwnerOf(entropy_), 0u);
  EXPECT_EQ(PermissionsOf(entropy_), 0600);
}
