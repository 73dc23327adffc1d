#include "security/CryptoUtils.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/StringOperation.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FromHex(const std::string& hex) {
  std::optional<std::vector<uint8_t>> bytes = StringOperation::HexToBytes(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes();
}

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Hex(const Bytes& bytes) { return CryptoUtils::BytesToHex(bytes.data(), bytes.size()); }

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class CryptoUtilsTest : public ::testing::Test {
 protected:
  // Encrypts `plain`; the output is the ciphertext and its tag.
  std::optional<Bytes> Encrypt(const Bytes& plain, const Bytes& key, const Bytes& iv) {
    Bytes out(plain.size() + kAesGcmTagLen + 64, 0xee);
    static const unsigned char kNothing = 0;  // a readable pointer for no bytes
    EncryptParam param{plain.empty() ? &kNothing : plain.data(), static_cast<int32_t>(plain.size()), key.data(),
                       static_cast<int32_t>(key.size()), iv.data(), static_cast<int32_t>(iv.size())};
    EncryptResult result{out.data(), -7};
    if (crypto_->AesEncrypt(&param, &result) != 0) {
      EXPECT_EQ(result.outLen, -7) << "outLen is written on success only";
      return std::nullopt;
    }
    out.resize(result.outLen);
    return out;
  }

  // Decrypts `cipher` (ciphertext and tag). On failure the whole output
  // buffer must be left zero, never holding unauthenticated plaintext.
  std::optional<Bytes> Decrypt(Bytes cipher, Bytes key, Bytes iv) {
    Bytes out(cipher.size(), 0);
    DecryptParam param;
    param.base64Decode = cipher.data();
    param.base64DecodeLen = static_cast<int32_t>(cipher.size());
    param.key = key.data();
    param.iv = iv.data();
    param.ivLen = static_cast<int32_t>(iv.size());
    EncryptResult result{out.data(), -7};
    if (crypto_->AesDecrypt(&param, &result) != 0) {
      EXPECT_EQ(result.outLen, -7);
      EXPECT_EQ(out, Bytes(cipher.size(), 0)) << "output after a refused decryption";
      return std::nullopt;
    }
    out.resize(result.outLen);
    return out;
  }

  CryptoUtils* crypto_ = CryptoUtils::GetInstance();
  LogCapture log_;
  TempDir dir_;
};

TEST_F(CryptoUtilsTest, AesGcmMatchesKnownAnswersAndAppendsTheTag) {
  // AES-256-GCM test vectors (McGrew and Viega, cases 13 and 14), with a
  // 48-byte key buffer whose last 16 bytes must be ignored.
  Bytes key(32, 0);
  key.insert(key.end(), 16, 0x5a);
  EXPECT_EQ(Hex(*Encrypt(Bytes(16, 0), key, Bytes(12, 0))),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  std::optional<Bytes> empty = Encrypt(Bytes(), key, Bytes(12, 0));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(Hex(*empty), "530f8afbc74536b9a963b4f1c4cb738b");

  // The IPC's 16-byte IV.
  Bytes counting_key(32);
  Bytes counting_iv(16);
  for (int i = 0; i < 32; ++i) counting_key[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 16; ++i) counting_iv[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(Hex(*Encrypt(FromText("Korva"), counting_key, counting_iv)),
            "2c03d20058abb6284e7dff00f73d775d9d3b81ca5f");
}

TEST_F(CryptoUtilsTest, AesGcmRoundTrip) {
  Bytes plain(4096);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 31 + 7);
  Bytes key(48);
  Bytes iv(16);
  crypto_->GetIv(key.data(), 48);
  crypto_->GetIv(iv.data(), 16);

  std::optional<Bytes> cipher = Encrypt(plain, key, iv);
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(cipher->size(), 4096u + 16u);
  EXPECT_EQ(Decrypt(*cipher, key, iv), plain);

  // The tag-dropping form reads the same layout and leaves the record as it was.
  Bytes out(4096);
  DecryptParam param;
  param.base64Decode = cipher->data();
  param.base64DecodeLen = 4112;
  param.key = key.data();
  param.iv = iv.data();
  param.ivLen = 16;
  EncryptResult result{out.data(), 0};
  ASSERT_EQ(crypto_->AesDecryptDropTag(&param, &result), 0);
  EXPECT_EQ(result.outLen, 4096);
  EXPECT_EQ(param.base64DecodeLen, 4112);
  EXPECT_EQ(out, plain);
}

TEST_F(CryptoUtilsTest, AesGcmRefusesWhatWasNotEncryptedUnderThisKeyAndIv) {
  const Bytes plain = FromText("the client key in PEM form");
  Bytes key(32, 0x11);
  Bytes iv(16, 0x22);
  const Bytes cipher = *Encrypt(plain, key, iv);

  Bytes flipped_text = cipher;
  flipped_text[3] ^= 0x01;
  Bytes flipped_tag = cipher;
  flipped_tag.back() ^= 0x80;
  Bytes other_key = key;
  other_key[31] ^= 0x01;
  Bytes other_iv = iv;
  other_iv[0] ^= 0x01;

  EXPECT_FALSE(Decrypt(flipped_text, key, iv).has_value());
  EXPECT_FALSE(Decrypt(flipped_tag, key, iv).has_value());
  EXPECT_FALSE(Decrypt(cipher, other_key, iv).has_value());
  EXPECT_FALSE(Decrypt(cipher, key, other_iv).has_value());
  EXPECT_FALSE(Decrypt(Bytes(cipher.begin(), cipher.end() - 1), key, iv).has_value());
  EXPECT_FALSE(Decrypt(Bytes(cipher.begin(), cipher.begin() + 15), key, iv).has_value());
  EXPECT_FALSE(Decrypt(Bytes(), key, iv).has_value());
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CryptoUtils] Decrypt failed, the tag does not match."));
}

TEST_F(CryptoUtilsTest, AesRefusesBadRecordsBeforeAnyWork) {
  Bytes buffer(64);
  const unsigned char* p = buffer.data();
  struct Case {
    EncryptParam param;
    const char* error;
  } cases[] = {
      {{nullptr, 4, p, 32, p, 16}, "[CryptoUtils] Encrypt failed, invalid plain, plainLen=4."},
      {{p, -1, p, 32, p, 16}, "[CryptoUtils] Encrypt failed, invalid plain, plainLen=-1."},
      {{p, 4, nullptr, 32, p, 16}, "[CryptoUtils] Encrypt failed, keyLen=32, ivLen=16."},
      {{p, 4, p, -1, p, 16}, "[CryptoUtils] Encrypt failed, keyLen=-1, ivLen=16."},
      {{p, 4, p, 16, p, 16}, "[CryptoUtils] Encrypt failed, keyLen=16, ivLen=16."},
      {{p, 4, p, 32, p, -1}, "[CryptoUtils] Encrypt failed, keyLen=32, ivLen=-1."},
      {{p, 4, p, 32, nullptr, 16}, "[CryptoUtils] Encrypt failed, keyLen=32, ivLen=16."},
      {{p, 4, p, 32, p, 0}, "[CryptoUtils] Encrypt failed, cannot set the IV length 0."},
  };
  for (const Case& c : cases) {
    EncryptResult result{buffer.data(), 0};
    EXPECT_EQ(crypto_->AesEncrypt(&c.param, &result), -1) << c.error;
    EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, c.error)) << log_.Dump();
  }

  EncryptParam param{p, 4, p, 32, p, 16};
  EncryptResult no_out{nullptr, 0};
  EXPECT_EQ(crypto_->AesEncrypt(&param, &no_out), -1);
  EXPECT_EQ(crypto_->AesEncrypt(nullptr, &no_out), -1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CryptoUtils] Encrypt failed, cipher buffer is nullptr."));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CryptoUtils] Encrypt failed nullptr."));

  DecryptParam bad;
  bad.base64Decode = buffer.data();
  bad.base64DecodeLen = 32;
  bad.key = buffer.data();
  bad.iv = buffer.data();
  bad.ivLen = -1;
  EncryptResult out{buffer.data(), 0};
  EXPECT_EQ(crypto_->AesDecrypt(&bad, &out), -1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR,
                       "[CryptoUtils] Decrypt failed, cipherLen=0, base64DecodeLen=32, ivLen=-1."));
  bad.ivLen = 16;
  bad.key = nullptr;
  EXPECT_EQ(crypto_->AesDecrypt(&bad, &out), -1);
  EXPECT_EQ(crypto_->AesDecrypt(nullptr, &out), -1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CryptoUtils] Decrypt failed nullptr."));
}

TEST_F(CryptoUtilsTest, Base64Table) {
  struct Case {
    std::string plain;
    std::string encoded;
  } cases[] = {
      {"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const Case& c : cases) {
    Bytes plain = FromText(c.plain);
    EXPECT_EQ(CryptoUtils::Base64Encode(plain.data(), static_cast<int>(plain.size())), c.encoded);

    char* encoded = nullptr;
    int encodedLen = 0;
    ASSERT_EQ(CryptoUtils::Base64Encode(plain.data(), static_cast<int>(plain.size()), &encoded,
                                        &encodedLen),
              0);
    EXPECT_EQ(std::string(encoded, encodedLen), c.encoded);
    free(encoded);

    unsigned char* decoded = nullptr;
    int decodedLen = 0;
    ASSERT_EQ(CryptoUtils::Base64Decode(c.encoded, &decoded, &decodedLen), 0) << c.encoded;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), decodedLen), c.plain);
    free(decoded);
  }
}

TEST_F(CryptoUtilsTest, Base64IsOneLineAndRefusesBadInput) {
  Bytes hundred(100, 0xa5);
  std::string line = CryptoUtils::Base64Encode(hundred.data(), 100);
  EXPECT_EQ(line.size(), 136u);
  EXPECT_EQ(line.find('\n'), std::string::npos);

  Bytes large(300000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<unsigned char>(i);
  std::string long_line = CryptoUtils::Base64Encode(large.data(), static_cast<int>(large.size()));
  unsigned char* decoded = nullptr;
  int decodedLen = 0;
  ASSERT_EQ(CryptoUtils::Base64Decode(long_line, &decoded, &decodedLen), 0);
  EXPECT_EQ(Bytes(decoded, decoded + decodedLen), large);
  free(decoded);

  EXPECT_EQ(CryptoUtils::Base64Encode(hundred.data(), 0), "");
  EXPECT_EQ(CryptoUtils::Base64Encode(nullptr, 3), "");
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CryptoUtils] base64 encode, invalid input"));

  EXPECT_EQ(CryptoUtils::Base64Decode(std::string(), &decoded, &decodedLen), -1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CryptoUtils] base64 decode, invalid input"));
  for (const char* bad : {"!!!!", "Zm9v\nYmFy", "Zg"}) {
    EXPECT_EQ(CryptoUtils::Base64Decode(std::string(bad), &decoded, &decodedLen), -1) << bad;
  }
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CryptoUtils] base64 decode, BIO_read err"));
}

TEST_F(CryptoUtilsTest, HexAndLineWrapping) {
  EXPECT_EQ(Hex(Bytes()), "");
  EXPECT_EQ(Hex(Bytes{0x00}), "00");
  EXPECT_EQ(Hex(Bytes{0x0f, 0xa0, 0xff, 0x10}), "0fa0ff10");

  EXPECT_EQ(CryptoUtils::WrapLines("abcdefgh", 3), "abc\ndef\ngh\n");
  EXPECT_EQ(CryptoUtils::WrapLines("abcdef", 3), "abc\ndef\n");
  EXPECT_EQ(CryptoUtils::WrapLines("", 64), "");
}

TEST_F(CryptoUtilsTest, BufferDigests) {
  const std::string kEmptySha256 =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const Bytes abc = FromText("abc");

  EXPECT_EQ(crypto_->GetBufferSha256Hex(nullptr, 0), kEmptySha256);
  EXPECT_EQ(crypto_->GetBufferSha256Hex(abc.data(), abc.size()), kAbcSha256);
  EXPECT_EQ(FromText(crypto_->GetBufferSha256(abc.data(), abc.size())), FromHex(kAbcSha256));
  EXPECT_EQ(crypto_->GetConcatSha256Hex("a", "bc"), kAbcSha256);

  EXPECT_EQ(Hex(FromText(crypto_->GetBufferMd5(nullptr, 0))), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(FromText(crypto_->GetBufferMd5(abc.data(), abc.size()))),
            "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(CryptoUtilsTest, FileCrc32) {
  WriteFile(dir_.Sub("check"), "123456789");
  EXPECT_EQ(crypto_->GetFileCrc32(dir_.Sub("check")), 0xCBF43926u);

  WriteFile(dir_.Sub("empty"), "");
  EXPECT_EQ(crypto_->GetFileCrc32(dir_.Sub("empty")), 0u);

  // More than one 16 KiB block.
  std::string blocks(16384 * 2 + 5, '\0');
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<char>((i * 7 + 3) & 0xff);
  WriteFile(dir_.Sub("blocks"), blocks);
  EXPECT_EQ(crypto_->GetFileCrc32(dir_.Sub("blocks")), 0xDCB09438u);

  // Asking never creates the file; what cannot be read has no checksum.
  struct stat st;
  EXPECT_EQ(crypto_->GetFileCrc32(dir_.Sub("missing")), 0xFFFFFFFFu);
  EXPECT_NE(stat(dir_.Sub("missing").c_str(), &st), 0);
  EXPECT_EQ(crypto_->GetFileCrc32(dir_.path()), 0xFFFFFFFFu);
}

TEST_F(CryptoUtilsTest, FileDigests) {
  WriteFile(dir_.Sub("check"), "123456789");
  const std::string check = dir_.Sub("check");
  EXPECT_EQ(crypto_->GetFileSha1(check), "f7c3bc1d808e04732adf679965ccc34ca7ae3441");
  EXPECT_EQ(crypto_->GetFileSha256(check),
            "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225");
  EXPECT_EQ(crypto_->GetFileSha512(check),
            "d9e6762dd1c8eaf6d61b3c6192fc408d4d6d5f1176d0c29169bc24e71c3f274a"
            "d27fcd5811b313d681f7e55ec02d73d499c95455b6b5bb503acf574fba8ffe85");
  EXPECT_EQ(crypto_->GetFileMD5(check), "25f9e794323b453885f5181f1b624d0b");
  std::pair<std::string, std::string> both;
  ASSERT_TRUE(crypto_->GetFileMd5Sha256(check, both));
  EXPECT_EQ(both.first, "25f9e794323b453885f5181f1b624d0b");
  EXPECT_EQ(both.second, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225");
  EXPECT_EQ(crypto_->GetFileDigest(check, 4), "");
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "GetFileDigest type failed"));

  WriteFile(dir_.Sub("empty"), "");
  EXPECT_EQ(crypto_->GetFileSha256(dir_.Sub("empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(CryptoUtilsTest, FileDigestsOfWhatCannotBeReadAreEmpty) {
  const std::string missing = dir_.Sub("missing");
  std::pair<std::string, std::string> both{"kept", "kept"};
  EXPECT_EQ(crypto_->GetFileSha256(missing), "");
  EXPECT_EQ(crypto_->GetFileMD5(missing), "");
  EXPECT_FALSE(crypto_->GetFileMd5Sha256(missing, both));
  struct stat st;
  EXPECT_NE(stat(missing.c_str(), &st), 0) << "asking created the file";
  EXPECT_TRUE(log_.Has(KORVA_LOG_DEBUG, "GetFileDigest failed: " + missing + " errno: 2"));

  // A folder opens but cannot be read: no digest of nothing.
  EXPECT_EQ(crypto_->GetFileSha256(dir_.path()), "");
  EXPECT_EQ(crypto_->GetFileMD5(dir_.path()), "");
  EXPECT_FALSE(crypto_->GetFileMd5Sha256(dir_.path(), both));
  EXPECT_EQ(both.first, "kept");
}

// The digest covers the whole file, also past its first GiB.
TEST_F(CryptoUtilsTest, FileDigestCoversFilesLargerThanOneGiB) {
  const std::string path = dir_.Sub("big");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "x", 1, 1ll << 30), 1);  // 1 GiB of zeros (sparse), then "x"
  close(fd);
  EXPECT_EQ(crypto_->GetFileSha256(path),
            "93a4e965de63ce3a236f34332a10d115cbc2b6ab3a1fbd1eb53a0a945dfb3054");
}

TEST_F(CryptoUtilsTest, RandomValuesDiffer) {
  Bytes a(32, 0);
  Bytes b(32, 0);
  crypto_->GetIv(a.data(), 32);
  CryptoUtils::GenerateKey(b.data(), 32);
  EXPECT_NE(a, Bytes(32, 0));
  EXPECT_NE(b, Bytes(32, 0));
  EXPECT_NE(a, b);

  std::set<uint32_t> numbers;
  for (int i = 0; i < 8; ++i) numbers.insert(crypto_->GetRandomNum());
  EXPECT_GT(numbers.size(), 1u);
}

TEST_F(CryptoUtilsTest, BufferHelpers) {
  unsigned char* out = nullptr;
  ASSERT_TRUE(CryptoUtils::InitEncryptResult(&out, 4160));
  EXPECT_EQ(Bytes(out, out + 4160), Bytes(4160, 0));
  free(out);
  EXPECT_FALSE(CryptoUtils::InitEncryptResult(&out, 0));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "new out failed..."));

  DecryptParam param;
  param.cipher = static_cast<unsigned char*>(malloc(8));
  param.cipherLen = 8;
  param.base64Decode = static_cast<unsigned char*>(malloc(4));
  param.base64DecodeLen = 4;
  param.key = static_cast<unsigned char*>(malloc(48));
  CryptoUtils::FreeDecryptParam(&param);
  EXPECT_EQ(param.cipher, nullptr);
  EXPECT_EQ(param.base64Decode, nullptr);
  EXPECT_EQ(param.key, nullptr);
}

TEST_F(CryptoUtilsTest, RootDirIsSetOnce) {
  crypto_->SetRootDir("");
  crypto_->SetRootDir(dir_.path());
  crypto_->SetRootDir("/elsewhere");
  EXPECT_EQ(crypto_->GetRootDir(), dir_.path());
  ASSERT_EQ(log_.lines().size(), 1u) << log_.Dump();
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "[CryptoUtils] RootDir " + dir_.path()));
}

// Each test runs in its own process, so these are the first callers.
TEST(CryptoUtilsInstanceTest, ConcurrentFirstCallersShareOneInstance) {
  constexpr int kCallers = 16;
  std::latch start(kCallers);
  std::vector<CryptoUtils*> seen(kCallers, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = CryptoUtils::GetInstance();
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (CryptoUtils* instance : seen) EXPECT_EQ(instance, seen[0]);
  EXPECT_EQ(CryptoUtils::GetInstance(), seen[0]);
}

}  // namespace
