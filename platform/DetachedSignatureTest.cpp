#include "platform/DetachedSignature.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/LastError.h"
#include "support/TempDir.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class DetachedSignatureTest : public testing::Test {
 protected:
  TempDir tmp_;
  std::string private_key_ = tmp_.Sub("publisher.key");
  std::string public_key_ = tmp_.Sub("publisher.pem");
  std::string error_;
};

TEST_F(DetachedSignatureTest, FilesGetExactModesWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    mode_t saved = umask(mask);
    Write(private_key_, "old");  // replaced, not reused with its old mode
    chmod(private_key_.c_str(), 0644);
    bool made = DetachedSignature::GenerateKeyPair(private_key_, public_key_, &error_);
    Write(tmp_.Sub("file"), "content");
    bool signed_file = DetachedSignature::SignFile(private_key_, tmp_.Sub("file"), &error_);
    umask(saved);

    ASSERT_TRUE(made && signed_file) << error_;
    EXPECT_EQ(ModeOf(private_key_), 0600u);
    EXPECT_EQ(ModeOf(public_key_), 0644u);
    EXPECT_EQ(ModeOf(tmp_.Sub("file.sig")), 0644u);
    EXPECT_EQ(std::filesystem::file_size(tmp_.Sub("file.sig")), DetachedSignature::kSignatureSize);
  }
}

TEST_F(DetachedSignatureTest, VerifiesOnlyTheSignedContentUnderItsOwnKey) {
  ASSERT_TRUE(DetachedSignature::GenerateKeyPair(private_key_, public_key_, &error_)) << error_;
  std::string file = tmp_.Sub("file");
  Write(file, "");  // the empty file is signed like any other
  ASSERT_TRUE(DetachedSignature::SignFile(private_key_, file, &error_)) << error_;

  PublisherKey key = DetachedSignature::LoadPublisherKey(public_key_);
  ASSERT_TRUE(key);
  EXPECT_EQ(DetachedSignature::VerifyFile(key.get(), file), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  Write(file, "x");
  EXPECT_EQ(DetachedSignature::VerifyFile(key.get(), file), TRUST_E_BAD_DIGEST);
  EXPECT_EQ(GetLastError(), TRUST_E_BAD_DIGEST);

  // A new key pair over the same files no longer accepts the old signature.
  Write(file, "");
  ASSERT_TRUE(DetachedSignature::GenerateKeyPair(private_key_, public_key_, &error_)) << error_;
  PublisherKey new_key = DetachedSignature::LoadPublisherKey(public_key_);
  ASSERT_TRUE(new_key);
  EXPECT_EQ(DetachedSignature::VerifyFile(new_key.get(), file), TRUST_E_BAD_DIGEST);
}

TEST_F(DetachedSignatureTest, TheVerifiedFileStaysTheOneVerifiedWhateverThePathNamesLater) {
  ASSERT_TRUE(DetachedSignature::GenerateKeyPair(private_key_, public_key_, &error_)) << error_;
  const std::string file = tmp_.Sub("lib.so");
  Write(file, "signed library");
  ASSERT_TRUE(DetachedSignature::SignFile(private_key_, file, &error_)) << error_;
  PublisherKey key = DetachedSignature::LoadPublisherKey(public_key_);
  ASSERT_TRUE(key);

  ScopedFd verified;
  ASSERT_EQ(DetachedSignature::VerifyFile(key.get(), file, &verified), 0u);
  ASSERT_TRUE(verified.valid());
  // Another file takes the path after the check.
  Write(tmp_.Sub("other"), "unsigned library");
  ASSERT_EQ(rename(tmp_.Sub("other").c_str(), file.c_str()), 0);
  char buffer[64] = {};
  const ssize_t got = read(verified.get(), buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "signed library");

  // A refused file hands over nothing.
  ScopedFd refused;
  EXPECT_EQ(DetachedSignature::VerifyFile(key.get(), file, &refused), TRUST_E_BAD_DIGEST);
  EXPECT_FALSE(refused.valid());
}

TEST_F(DetachedSignatureTest, PrivateKeyIsNoPublisherKey) {
  ASSERT_TRUE(DetachedSignature::GenerateKeyPair(private_key_, public_key_, &error_)) << error_;
  EXPECT_FALSE(DetachedSignature::LoadPublisherKey(private_key_));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_EQ(DetachedSignature::VerifyFile(nullptr, public_key_), TRUST_E_SYSTEM_ERROR);
}

TEST_F(DetachedSignatureTest, FailuresSayWhy) {
  std::string file = tmp_.Sub("file");
  Write(file, "content");
  EXPECT_FALSE(DetachedSignature::SignFile(tmp_.Sub("absent.key"), file, &error_));
  EXPECT_NE(error_.find("absent.key"), std::string::npos) << error_;

  ASSERT_TRUE(DetachedSignature::GenerateKeyPair(private_key_, public_key_, &error_)) << error_;
  EXPECT_FALSE(DetachedSignature::SignFile(public_key_, file, &error_));
  EXPECT_EQ(error_, "no Ed25519 private key in " + public_key_);

  EXPECT_FALSE(DetachedSignature::GenerateKeyPair(tmp_.Sub("none/a.key"), public_key_, &error_));
  EXPECT_NE(error_.find("none/a.key"), std::string::npos) << error_;
}

}  // namespace
