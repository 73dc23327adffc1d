#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "security/cert/CertUtils.h"
#include "support/CertFixtures.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ProgramRun.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

constexpr char kUpnOid[] = "1.3.6.1.4.1.311.20.2.3";

class CertUtilsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = MakeRsaKey().release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }

  std::string Cert(const TestCertSpec& spec) { return MakeCertPem(spec, key_); }
  std::string Subject(const std::vector<std::pair<std::string, std::string>>& subject) {
    return MakeSubjectCertPem(subject, key_);
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    WriteFileBytes(dir_.Sub(name), bytes);
    return dir_.Sub(name);
  }

  static EVP_PKEY* key_;
  LogCapture log_;
  TempDir dir_;
};

EVP_PKEY* CertUtilsTest::key_ = nullptr;

TEST_F(CertUtilsTest, FingerprintAndSerialAgreeWithTheOpensslTool) {
  const std::string pem = Cert(TestCertSpec());
  ProgramRun run = RunProgram(
      {"openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", WriteFile("cert.pem", pem)});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // "SHA1 Fingerprint=AB:CD:...\n"
  std::string expected = run.output.substr(run.output.find('=') + 1);
  expected.erase(std::remove_if(expected.begin(), expected.end(),
                                [](char c) { return c == ':' || c == '\n'; }),
                 expected.end());
  std::transform(expected.begin(), expected.end(), expected.begin(), ::tolower);
  ASSERT_EQ(expected.size(), 40u);

  CertPtr cert = LoadCert(pem);
  EXPECT_EQ(CertUtils::GetFingerprint(cert.get()), expected);
  EXPECT_EQ(CertUtils::GetFingerprintFromPem(pem), expected);
  const std::vector<unsigned char> der = CertUtils::X509ToDER(cert.get());
  EXPECT_EQ(CertUtils::GetSha1Hex(der.data(), static_cast<int>(der.size())), expected);
  EXPECT_EQ(CertUtils::GetFingerprintFromPem("not a certificate"), "");
  EXPECT_EQ(CertUtils::GetSha1Hex(der.data(), 0), "");

  EXPECT_EQ(CertUtils::QuerySN(pem), "01");
  TestCertSpec wide;
  wide.serial = {0x8a, 0x00, 0x02};
  EXPECT_EQ(CertUtils::QuerySN(Cert(wide)), "8a0002");
}

TEST_F(CertUtilsTest, SubjectMapSplitsTheOneLineFormWithoutLookingAtQuotes) {
  const std::string plain = Subject({{"C", "CN"}, {"O", "X"}, {"CN", "localhost"}});
  EXPECT_EQ(CertUtils::QueryCertSubject(plain), "C = CN, O = X, CN = localhost");
  EXPECT_EQ(CertUtils::GetCertSubjectMap(plain),
            (CertUtils::SubjectMap{{"C", "CN"}, {"O", "X"}, {"CN", "localhost"}}));

  const std::string comma = Subject({{"O", "Acme, Inc"}, {"CN", "host"}});
  // The printer quotes the value; the split cuts it at its ", " anyway.
  EXPECT_EQ(CertUtils::QueryCertSubject(comma), "O = \"Acme, Inc\", CN = host");
  EXPECT_EQ(CertUtils::GetCertSubjectMap(comma),
            (CertUtils::SubjectMap{{"O", "\"Acme"}, {"CN", "host"}}));

  EXPECT_TRUE(CertUtils::GetCertSubjectMap("garbage").empty());
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "PEM_read_bio_X509_AUX() failed"));
}

TEST_F(CertUtilsTest, LongSubjectIsCutTo1023Characters) {
  TestCertSpec spec;
  spec.subject.clear();
  for (char c = 'a'; c < 'a' + 20; ++c) spec.subject.push_back({"OU", std::string(60, c)});
  const std::string subject = CertUtils::QueryCertSubject(Cert(spec));
  ASSERT_EQ(subject.size(), 1023u);
  EXPECT_EQ(subject.rfind("OU = aaaa", 0), 0u);
}

TEST_F(CertUtilsTest, NamesOfSubjectAndIssuer) {
  const std::string pem = Subject({{"O", "X"}, {"CN", "K\xc3\xb6rva"}});
  CertPtr cert = LoadCert(pem);
  EXPECT_EQ(CertUtils::GetSubjectOneLine(cert.get()), "/O=X/CN=K\\xC3\\xB6rva");
  EXPECT_EQ(CertUtils::GetIssuerOneLine(cert.get()), "/O=X/CN=K\\xC3\\xB6rva");
  EXPECT_EQ(CertUtils::GetCommonName(cert.get()), "K\xc3\xb6rva");
  EXPECT_EQ(CertUtils::GetCommonNameFromPem(Subject({{"O", "X"}})), "");
}

TEST_F(CertUtilsTest, ParseSanAppendsEveryEntryUnderItsType) {
  TestCertSpec spec;
  spec.dns = {"localhost"};
  spec.ip_bytes = {std::string("\x7f\x00\x00\x01", 4),
                   std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01"};
  const std::string pem = Cert(spec);

  CertUtils::SanMap sans{{2, {"earlier"}}};
  CertUtils::ParseSAN(pem, sans);
  EXPECT_EQ(sans,
            (CertUtils::SanMap{{2, {"earlier", "localhost"}}, {7, {"127.0.0.1", "2001:db8::1"}}}));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "[CertUtils] ParseSAN: type=2, val=localhost"));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "[CertUtils] ParseSAN: type=7, val=127.0.0.1"));

  CertUtils::SanMap untouched{{1, {"kept"}}};
  CertUtils::ParseSAN(Cert(TestCertSpec()), untouched);
  EXPECT_EQ(untouched, (CertUtils::SanMap{{1, {"kept"}}}));
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "[CertUtils] ParseSAN: empty san"));
}

// An address entry of a length no address has is not read past its end (this
// case also runs in the sanitized test program).
TEST_F(CertUtilsTest, IpEntryOfOddLengthGivesTheEmptyText) {
  TestCertSpec spec;
  spec.ip_bytes = {std::string("\x0a\x00\x01", 3), std::string(17, '\x01')};
  CertUtils::SanMap sans;
  CertUtils::ParseSAN(Cert(spec), sans);
  EXPECT_EQ(sans, (CertUtils::SanMap{{7, {"", ""}}}));
}

TEST_F(CertUtilsTest, UpnIsTheOtherNameOfItsOwnType) {
  TestCertSpec upn;
  upn.dns = {"host"};
  upn.other_names = {{"1.2.3.4", "not-this"}, {kUpnOid, "alice@example.com"}};
  EXPECT_EQ(CertUtils::GetUpnFromSAN(Cert(upn)), "alice@example.com");

  TestCertSpec other;
  other.other_names = {{"1.3.6.1.4.1.311.20.2.4", "alice@example.com"}};
  EXPECT_EQ(CertUtils::GetUpnFromSAN(Cert(other)), "");
  EXPECT_EQ(CertUtils::GetUpnFromSAN(Cert(TestCertSpec())), "");
}

TEST_F(CertUtilsTest, ValidityIsUtcWhateverTheTimeZone) {
  const std::string pem = Cert(TestCertSpec());
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/Los_Angeles"}) {
    ScopedEnv tz("TZ", zone);
    tzset();
    EXPECT_EQ(CertUtils::GetCertsTimes(pem), CertUtils::Validity(kJan2024, kJan2024 + 365 * 86400))
        << zone;
  }
  tzset();
  EXPECT_EQ(CertUtils::GetCertsTimes("nothing"), CertUtils::Validity(0, 0));
  EXPECT_EQ(CertUtils::Asn1TimeToEpoch(nullptr), 0);
}

TEST_F(CertUtilsTest, Pkcs12Base64OpensWithItsPassword) {
  const std::string certPem = Cert(TestCertSpec());
  const std::string keyPem = CertUtils::PrivateKeyToPEM(key_);
  const std::string base64 = CertUtils::GeneratePKCS12Base64(certPem, keyPem, "s3cret");
  ASSERT_FALSE(base64.empty()) << log_.Dump();
  ASSERT_EQ(base64.back(), '\n');

  std::vector<std::string> lines;
  for (size_t start = 0; start < base64.size();) {
    const size_t end = base64.find('\n', start);
    lines.push_back(base64.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i].size(), 64u) << i;
  EXPECT_GT(lines.back().size(), 0u);
  EXPECT_LE(lines.back().size(), 64u);

  ProgramRun decode = RunProgram({"openssl", "base64", "-d", "-in", WriteFile("p12.b64", base64),
                                  "-out", dir_.Sub("bundle.p12")});
  ASSERT_EQ(decode.exit_code, 0) << decode.output;
  ProgramRun info = RunProgram({"openssl", "pkcs12", "-info", "-nodes", "-in",
                                dir_.Sub("bundle.p12"), "-passin", "pass:s3cret"});
  ASSERT_EQ(info.exit_code, 0) << info.output;
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = info.output.find(text); at != std::string::npos;
         at = info.output.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("-----BEGIN CERTIFICATE-----"), 1u) << info.output;
  EXPECT_EQ(count("-----BEGIN PRIVATE KEY-----"), 1u) << info.output;
  EXPECT_EQ(count("MAC: sha256, Iteration 1"), 1u) << info.output;

  ProgramRun wrong = RunProgram({"openssl", "pkcs12", "-info", "-nodes", "-in",
                                 dir_.Sub("bundle.p12"), "-passin", "pass:other"});
  EXPECT_NE(wrong.exit_code, 0);

  EXPECT_EQ(CertUtils::GeneratePKCS12Base64(certPem, keyPem, ""), "");
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CertUtils] GeneratePKCS12Base64 err, invalid input"));
  EXPECT_EQ(CertUtils::GeneratePKCS12Base64(certPem, "no key", "pw"), "");
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CertUtils] cert or key parse err"));
  EXPECT_EQ(CertUtils::GeneratePKCS12(nullptr, nullptr, "pw"), nullptr);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CertUtils] GeneratePKCS12: invalid input"));
}

TEST_F(CertUtilsTest, KeysAndCertificatesRoundTrip) {
  const std::string certPem = Cert(TestCertSpec());
  CertPtr cert(CertUtils::PEMToX509(certPem).release());
  ASSERT_TRUE(cert);
  EXPECT_EQ(CertUtils::X509ToPEM(cert.get()), certPem);
  EXPECT_EQ(CertUtils::X509ToPEM(nullptr), "");

  const std::string keyPem = CertUtils::PrivateKeyToPEM(key_);
  EXPECT_EQ(keyPem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_TRUE(KeyMatchesCert(keyPem, certPem));
  CertUtils::PKeyPtr back = CertUtils::PEMToPrivateKey(keyPem);
  ASSERT_TRUE(back);
  EXPECT_EQ(EVP_PKEY_eq(back.get(), key_), 1);

  // The public key from the DER private key (PKCS#1 here) and from the
  // certificate are the same text.
  const std::string fromKey = CertUtils::ExtractPubKey(RsaKeyPkcs1Der(key_));
  EXPECT_EQ(fromKey, PublicKeyPemOf(key_));
  EXPECT_EQ(CertUtils::ExtractPubKeyFromCertPem(certPem), fromKey);
  EXPECT_EQ(CertUtils::ExtractPubKey({0x30, 0x03, 0x02, 0x01, 0x00}), "");
}

TEST_F(CertUtilsTest, EncryptedKeyIsRefusedWithoutAPrompt) {
  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_EQ(
      PEM_write_bio_PrivateKey(out, key_, EVP_aes_256_cbc(),
                               reinterpret_cast<const unsigned char*>("pw"), 2, nullptr, nullptr),
      1);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  const std::string encrypted(data, static_cast<size_t>(length));
  BIO_free(out);
  EXPECT_EQ(CertUtils::PEMToPrivateKey(encrypted), nullptr);
}

TEST_F(CertUtilsTest, GeneratedRsaKeyHasTheBitsAskedFor) {
  CertUtils::PKeyPtr key = CertUtils::GenerateRsaKeyPair(1024);
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 1024);
}

}  // namespace
