#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ProgramGroup.h"
#include "security/CryptoUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr int kLen = CryptoUtils::kKeyMaterialLen;

struct FileId {
  ino_t inode;
  gid_t group;
};

FileId IdOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return {info.st_ino, info.st_gid};
}

class KeyMaterialTest : public ::testing::Test {
 protected:
  KeyMaterialTest() {
    mkdir(dir_.Sub("engineConfig").c_str(), 0750);
    mkdir(dir_.Sub("metaData").c_str(), 0750);
  }

  bool Gen(Bytes& out) {
    out.assign(kLen, 0xee);
    return crypto_->GenKeyMaterial(first_, second_, third_, out.data(), kLen);
  }
  bool Read(Bytes& out) {
    out.assign(kLen, 0xee);
    return crypto_->GetKeyMaterialFromFile(first_, second_, third_, out.data(), kLen);
  }

  CryptoUtils* crypto_ = CryptoUtils::GetInstance();
  LogCapture log_;
  TempDir dir_;
  const std::string first_ = dir_.Sub("FComponent");
  const std::string second_ = dir_.Sub("engineConfig/SFactor");
  const std::string third_ = dir_.Sub("metaData/TMaterial");
};

}  // namespace

TEST_F(KeyMaterialTest, MadeOnceAndReadBackIdentical) {
  Bytes made;
  ASSERT_TRUE(Gen(made)) << log_.Dump();

  // The key material is the exclusive-or of the three files, none of which
  // holds it; the files are what the ui may read and nobody else.
  std::string parts[3] = {ReadFileBytes(first_), ReadFileBytes(second_), ReadFileBytes(third_)};
  Bytes combined(kLen);
  for (int i = 0; i < kLen; ++i) {
    combined[i] = static_cast<unsigned char>(parts[0][i] ^ parts[1][i] ^ parts[2][i]);
  }
  EXPECT_EQ(combined, made);
  for (const std::string& path : {first_, second_, third_}) {
    const std::string bytes = ReadFileBytes(path);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(kLen)) << path;
    EXPECT_NE(Bytes(bytes.begin(), bytes.end()), made);
    EXPECT_EQ(PermissionsOf(path), 0640) << path;
    EXPECT_EQ(IdOf(path).group, ProgramGroup::Id()) << path;
  }

  const ino_t inode = IdOf(first_).inode;
  Bytes again;
  ASSERT_TRUE(Gen(again));
  EXPECT_EQ(again, made);
  EXPECT_EQ(IdOf(first_).inode, inode) << "read back, not written again";
  Bytes read;
  ASSERT_TRUE(Read(read));
  EXPECT_EQ(read, made);
}

TEST_F(KeyMaterialTest, APartialSetIsRefusedWithoutWriting) {
  WriteFileBytes(first_, std::string(kLen, 'a'));
  Bytes out;
  EXPECT_FALSE(Gen(out));
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN,
                       "[GetKeyMaterialFromFile] ReadAllByteFromFile secondComponent failed."))
      << log_.Dump();
  EXPECT_EQ(ReadFileBytes(first_), std::string(kLen, 'a'));
  EXPECT_TRUE(FolderEntries(dir_.Sub("engineConfig")).empty());
  EXPECT_TRUE(FolderEntries(dir_.Sub("metaData")).empty());
}

TEST_F(KeyMaterialTest, ComponentsOfAnyOtherSizeAreRefused) {
  Bytes made;
  ASSERT_TRUE(Gen(made));
  const std::string good = ReadFileBytes(third_);
  for (size_t size : {size_t{0}, size_t{kLen - 1}, size_t{kLen + 1}, size_t{4096}}) {
    log_.Clear();
    WriteFileBytes(third_, std::string(size, 'x'));
    Bytes out;
    EXPECT_FALSE(Read(out)) << size;
    EXPECT_FALSE(Gen(out)) << size;
    EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_WARN, "[GetKeyMaterialFromFile] ")) << log_.Dump();
  }
  WriteFileBytes(third_, good);
  Bytes out;
  EXPECT_TRUE(Read(out));
  EXPECT_EQ(out, made);
}

TEST_F(KeyMaterialTest, AFailedSaveLeavesNoComponentBehind) {
  rmdir(dir_.Sub("metaData").c_str());
  WriteFileBytes(second_, "old second component");
  Bytes out;
  EXPECT_FALSE(Gen(out));
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "[GenKeyMaterial] WriteContextToFile failed."));
  EXPECT_EQ(PermissionsOf(first_), -1);
  EXPECT_EQ(PermissionsOf(second_), -1);
  EXPECT_EQ(out, Bytes(kLen, 0)) << "unsaved key material is not handed out";
}

TEST_F(KeyMaterialTest, ASmallBufferIsRefused) {
  Bytes small(kLen - 1);
  EXPECT_FALSE(crypto_->GenKeyMaterial(first_, second_, third_, small.data(), kLen - 1));
  EXPECT_FALSE(crypto_->GenKeyMaterial(first_, second_, third_, nullptr, kLen));
  EXPECT_EQ(PermissionsOf(first_), -1);
}

TEST(RootKeyTest, EqualsPbkdf2HmacSha256OfOpenSsl) {
  CryptoUtils* crypto = CryptoUtils::GetInstance();
  Bytes material(kLen);
  for (int i = 0; i < kLen; ++i) material[i] = static_cast<unsigned char>(i * 7 + 3);

  Bytes salt1(16), key1(48), salt2(16), key2(48);
  ASSERT_TRUE(crypto->GenerateRootKey(salt1.data(), 16, key1.data(), 48, material.data(), kLen));
  ASSERT_TRUE(crypto->GenerateRootKey(salt2.data(), 16, key2.data(), 48, material.data(), kLen));
  EXPECT_NE(salt1, salt2);
  EXPECT_NE(key1, key2);

  for (const auto& [salt, key] : {std::pair{salt1, key1}, std::pair{salt2, key2}}) {
    Bytes reference(48);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(material.data()), kLen,
                                salt.data(), 16, 100000, EVP_sha256(), 48, reference.data()),
              1);
    EXPECT_EQ(key, reference);
    Bytes again(48);
    ASSERT_TRUE(
        crypto->GetRootKeyBySalt(salt.data(), 16, again.data(), 48, material.data(), kLen));
    EXPECT_EQ(again, key);
  }
}

TEST(RootKeyTest, FailuresAreReportedAndLeaveTheKeyUnwritten) {
  LogCapture log;
  CryptoUtils* crypto = CryptoUtils::GetInstance();
  Bytes material(kLen, 1), key(48, 0);
  EXPECT_FALSE(crypto->GetRootKeyBySalt(nullptr, 16, key.data(), 48, material.data(), kLen));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "GetRootKeyBySalt salt is nullptr."));
  Bytes salt(16, 0);
  EXPECT_FALSE(crypto->GenerateRootKey(salt.data(), 16, key.data(), 48, nullptr, kLen));
  EXPECT_TRUE(
      log.Has(KORVA_LOG_ERROR, "[CryptoUtils] GenerateRootKey call PKCS5_PBKDF2_HMAC failed:0"));
  EXPECT_EQ(key, Bytes(48, 0));
}

TEST(GeneratePwdTest, Base64OfAtLeastSixteenRandomBytes) {
  for (const auto& [count, chars] : {std::pair{0, 24}, std::pair{12, 24}, std::pair{16, 24},
                                     std::pair{17, 24}, std::pair{32, 44}}) {
    char* pwd = nullptr;
    int length = -1;
    ASSERT_EQ(CryptoUtils::GeneratePwd(&pwd, &length, count), 0);
    EXPECT_EQ(length, chars) << count;
    unsigned char* decoded = nullptr;
    int decodedLen = 0;
    ASSERT_EQ(CryptoUtils::Base64Decode(std::string(pwd, length), &decoded, &decodedLen), 0);
    EXPECT_EQ(decodedLen, count < 16 ? 16 : count);
    free(decoded);
    free(pwd);
  }
  EXPECT_EQ(CryptoUtils::GeneratePwd(nullptr, nullptr, 12), -1);
}
