#include "ai_agent_iden/src/device_keypair.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <fstream>
#include <string>

#include "support/FileFixtures.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

namespace korva::ai_agent_iden::device_keypair {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Sha256(const std::string& path) {
  return RunProgram({"openssl", "dgst", "-sha256", "-r", path}).output;
}

class DeviceKeyPairTest : public ::testing::Test {
 protected:
  DeviceKeyPair Loaded(const std::string& storage) {
    auto made = load_or_generate(storage);
    if (auto* error = std::get_if<IdentityError>(&made)) {
      ADD_FAILURE() << error->display();
      return DeviceKeyPair("", "", "");
    }
    return std::get<DeviceKeyPair>(made);
  }

  TempDir temp_;
  const std::string storage_ = temp_.Sub("state/identity");
  const std::string key_file_ = storage_ + "/device_keypair.pem";
};

TEST_F(DeviceKeyPairTest, AKeyIsGeneratedOnceAndLoadedAfterwards) {
  const DeviceKeyPair first = Loaded(storage_);
  const std::string pem = ReadText(key_file_);
  EXPECT_EQ(pem, first.private_key_pem());
  EXPECT_EQ(RunProgram({"openssl", "pkey", "-in", key_file_, "-check", "-noout"}).exit_code, 0);
  struct stat st;
  ASSERT_EQ(stat(key_file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(storage_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // One PKCS#8 block of 64-character LF lines.
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(pem.find("-----BEGIN", 1), std::string::npos);
  EXPECT_EQ(pem.find('\r'), std::string::npos);
  std::istringstream lines(pem);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.rfind("-----END", 0) != 0) {
    EXPECT_LE(line.size(), 64u);
  }

  const ProgramRun text = RunProgram({"openssl", "rsa", "-in", key_file_, "-noout", "-text"});
  EXPECT_NE(text.output.find("Private-Key: (2048 bit"), std::string::npos);
  EXPECT_NE(text.output.find("publicExponent: 65537"), std::string::npos);
  const std::string der = temp_.Sub("public.der");
  ASSERT_EQ(RunProgram({"openssl", "pkey", "-in", key_file_, "-pubout", "-outform", "DER", "-out",
                        der}).exit_code, 0);
  EXPECT_EQ(RunProgram({"base64", "-w0", der}).output, first.public_key_base64());
  EXPECT_EQ(first.public_key_pem().rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);

  const DeviceKeyPair second = Loaded(storage_);
  EXPECT_EQ(second.public_key_base64(), first.public_key_base64());
  EXPECT_EQ(second.private_key_pem(), pem);
}

TEST_F(DeviceKeyPairTest, AnyPkcs8RsaKeyIsTakenAsItIs) {
  std::filesystem::create_directories(storage_);
  ASSERT_EQ(RunProgram({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                        "rsa_keygen_bits:4096", "-out", key_file_}).exit_code, 0);
  const std::string before = ReadText(key_file_);
  const DeviceKeyPair pair = Loaded(storage_);
  EXPECT_EQ(pair.private_key_pem(), before);
  EXPECT_FALSE(pair.public_key_base64().empty());
}

TEST_F(DeviceKeyPairTest, OtherKeyFilesAreRefusedAndLeftAlone) {
  std::filesystem::create_directories(storage_);
  const std::string source = temp_.Sub("source.pem");
  ASSERT_EQ(RunProgram({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                        "rsa_keygen_bits:1024", "-out", source}).exit_code, 0);
  const std::string pkcs1 = temp_.Sub("pkcs1.pem");
  ASSERT_EQ(RunProgram({"openssl", "rsa", "-in", source, "-traditional", "-out", pkcs1}).exit_code,
            0);
  const std::string encrypted = temp_.Sub("encrypted.pem");
  ASSERT_EQ(RunProgram({"openssl", "pkcs8", "-topk8", "-in", source, "-passout", "pass:x", "-out",
                        encrypted}).exit_code, 0);
  WriteFileBytes(temp_.Sub("garbage.pem"), "not a key\n");

  for (const char* name : {"pkcs1.pem", "encrypted.pem", "garbage.pem"}) {
    std::filesystem::copy_file(temp_.Sub(name), key_file_,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string hash = Sha256(key_file_);
    const auto loaded = load_or_generate(storage_);
    ASSERT_TRUE(std::holds_alternative<IdentityError>(loaded)) << name;
    const IdentityError& error = std::get<IdentityError>(loaded);
    EXPECT_EQ(error.kind, IdentityError::Kind::kRsaKeyLoading) << name;
    EXPECT_EQ(error.text.rfind("Failed to parse PKCS#8 PEM: ", 0), 0u) << error.text;
    EXPECT_EQ(Sha256(key_file_), hash) << name;
  }
}

TEST_F(DeviceKeyPairTest, AFolderAtThePathIsAnIoError) {
  std::filesystem::create_directories(key_file_);
  const auto loaded = load_or_generate(storage_);
  ASSERT_TRUE(std::holds_alternative<IdentityError>(loaded));
  EXPECT_EQ(std::get<IdentityError>(loaded).kind, IdentityError::Kind::kIo);
}

TEST_F(DeviceKeyPairTest, AnEmptyStorageFolderIsTheCurrentFolder) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(temp_.path());
  const auto made = load_or_generate("");
  std::filesystem::current_path(before);
  ASSERT_TRUE(std::holds_alternative<DeviceKeyPair>(made));
  EXPECT_TRUE(std::filesystem::is_regular_file(temp_.Sub("device_keypair.pem")));
}

}  // namespace
}  // namespace korva::ai_agent_iden::device_keypair
