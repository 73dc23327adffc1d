#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "security/cert/CertUtils.h"
#include "security/cert/windows/WinCertStore.h"
#include "support/CertFixtures.h"
#include "support/CertStoreSandbox.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ProgramRun.h"

namespace {

using korva::sdk::WinCertStore;

std::string ContainerFile(const std::string& keys, const std::string& name) {
  return keys + "/" + KeyContainerFileName(name);
}

// The machine's stores in a sandbox of their own.
class WinCertStoreTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = MakeRsaKey().release();
    other_key_ = MakeRsaKey().release();
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(key_);
    EVP_PKEY_free(other_key_);
  }

  std::string Cert(const std::vector<std::pair<std::string, std::string>>& subject,
                   EVP_PKEY* key = key_) {
    return MakeSubjectCertPem(subject, key);
  }
  std::string Keys() const { return sandbox_.StoresFolder() + "/LocalMachine/keys"; }
  std::string Container(const std::string& commonName) const {
    return ContainerFile(Keys(), WinCertStore::kKeyContainerPrefix + commonName);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteFileBytes(sandbox_.dir().Sub(name), bytes);
    return sandbox_.dir().Sub(name);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }

  static EVP_PKEY* key_;
  static EVP_PKEY* other_key_;
  CertStoreSandbox sandbox_{KORVA_TEST_CHILD};
  LogCapture log_;
  WinCertStore store_;
};

EVP_PKEY* WinCertStoreTest::key_ = nullptr;
EVP_PKEY* WinCertStoreTest::other_key_ = nullptr;

TEST_F(WinCertStoreTest, ClientCertificateIsListedWithItsSerialNameAndTimes) {
  TestCertSpec spec;
  spec.subject = {{"C", "CN"}, {"O", "Korva"}, {"CN", "localhost"}};
  spec.serial = {0x8a, 0x01};
  const std::string pem = MakeCertPem(spec, key_);
  ASSERT_TRUE(store_.InstallClientCert(pem, RsaKeyPkcs1Der(key_), true)) << log_.Dump();

  const std::vector<std::string> loaded = store_.LoadCerts("localhost", true);
  ASSERT_EQ(loaded.size(), 1u);
  const std::string& text = loaded[0];
  EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  ASSERT_EQ(text.back(), '\0');
  std::string plain;
  for (char c : text.substr(0, text.size() - 1)) {
    if (c != '\r') plain.push_back(c);
  }
  EXPECT_EQ(plain, pem);
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Certificate found with common name localhost"));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Found 1 certificates that matches localhost"));

  // The serial's DER content keeps its sign byte.
  EXPECT_EQ(store_.GetCertsSN("localhost", true),
            (std::vector<std::pair<std::string, std::string>>{{"008A01", "localhost"}}));
  EXPECT_EQ(store_.GetCertsTimes("local", true),
            (std::vector<std::pair<int64_t, int64_t>>{{kJan2024, kJan2024 + 365 * 86400}}));

  // The key went into the machine key set, which the property names.
  EXPECT_EQ(PermissionsOf(Keys()), 0700);
  EXPECT_EQ(PermissionsOf(Container("localhost")), 0600);
  EXPECT_TRUE(KeyMatchesCert(ReadFileBytes(Container("localhost")), pem));
  const std::string prop =
      ReadFileBytes(sandbox_.MachineStore("MY") + "/" + Sha1HexOfPem(pem) + ".prop");
  EXPECT_NE(prop.find(WinCertStore::kKeyContainerPrefix + std::string("localhost\"")),
            std::string::npos)
      << prop;
  EXPECT_NE(prop.find("\"flags\" : 32"), std::string::npos) << prop;

  // The listed text is taken back as it is: the same certificate, replaced.
  ASSERT_TRUE(store_.InstallClientCert(text, RsaKeyPkcs1Der(key_), true));
  EXPECT_EQ(store_.LoadCerts("localhost", true), loaded);

  EXPECT_TRUE(store_.LoadCerts("nothing like it", true).empty());
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Found 0 certificates that matches nothing like it"));
}

TEST_F(WinCertStoreTest, NamesOfGetCertsSnPreferTheUpn) {
  TestCertSpec upn;
  upn.subject = {{"CN", "device-1"}};
  upn.serial = {0x02, 0x01};
  upn.other_names = {{"1.3.6.1.4.1.311.20.2.3", "alice@example.com"}};
  TestCertSpec unit;
  unit.subject = {{"OU", "device-2 unit"}, {"O", "Org"}};
  TestCertSpec mail;
  mail.subject = {{"C", "CN"}, {"L", "device-3"}};
  mail.emails = {"bob@example.com"};
  TestCertSpec longName;
  longName.subject = {{"CN", "device-4"}};
  longName.other_names = {{"1.3.6.1.4.1.311.20.2.3", std::string(120, 'u') + "@example.com"}};
  for (const TestCertSpec* spec : {&upn, &unit, &mail, &longName}) {
    ASSERT_TRUE(store_.InstallClientCert(MakeCertPem(*spec, key_), RsaKeyPkcs1Der(key_), true));
  }
  EXPECT_EQ(store_.GetCertsSN("device-", true),
            (std::vector<std::pair<std::string, std::string>>{{"0201", "alice@example.com"},
                                                              {"01", "device-2 unit"},
                                                              {"01", "bob@example.com"},
                                                              {"01", std::string(99, 'u')}}));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO,
                       "[WinCertStore] GetCertsSN Found 4 certificates that matches device-."));
}

TEST_F(WinCertStoreTest, SubjectSearchIsACaseFreeSubstringOfTheValues) {
  ASSERT_TRUE(store_.InstallClientCert(Cert({{"O", "Korva"}, {"CN", "localhost"}}),
                                       RsaKeyPkcs1Der(key_), true));
  EXPECT_EQ(store_.LoadCerts("LOCALHOST", true).size(), 1u);
  EXPECT_EQ(store_.LoadCerts("korva, local", true).size(), 1u);
  EXPECT_TRUE(store_.LoadCerts("CN=localhost", true).empty());
  EXPECT_TRUE(store_.LoadCerts("O = Korva", true).empty());
}

TEST_F(WinCertStoreTest, SignsWithTheKeyOfTheFirstMatchingCertificate) {
  ASSERT_TRUE(store_.InstallClientCert(Cert({{"CN", "signer one"}}), RsaKeyPkcs1Der(key_), true));
  ASSERT_TRUE(store_.InstallClientCert(Cert({{"CN", "signer two"}}, other_key_),
                                       RsaKeyPkcs1Der(other_key_), true));
  const std::vector<uint8_t> data = {'b', 'l', 'o', 'b', 0, 1, 2};
  const std::string dataFile = Write("data.bin", data);
  const std::string firstKey = Write("first.pub", PublicKeyPemOf(key_));
  const std::string secondKey = Write("second.pub", PublicKeyPemOf(other_key_));

  for (const char* hash : {"SHA256", "SHA512"}) {
    std::vector<uint8_t> signature;
    ASSERT_TRUE(store_.Sign("SIGNER", data, signature, hash, "PKCS1", true)) << log_.Dump();
    EXPECT_EQ(signature.size(), 256u);
    const std::string digest =
        std::string("-") + (hash == std::string("SHA256") ? "sha256" : "sha512");
    const std::string sigFile = Write("sig.bin", signature);
    ProgramRun first = RunProgram(
        {"openssl", "dgst", digest, "-verify", firstKey, "-signature", sigFile, dataFile});
    EXPECT_EQ(first.exit_code, 0) << first.output;
    EXPECT_NE(first.output.find("Verified OK"), std::string::npos);
    ProgramRun second = RunProgram(
        {"openssl", "dgst", digest, "-verify", secondKey, "-signature", sigFile, dataFile});
    EXPECT_NE(second.exit_code, 0);
  }
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO,
                       "WinCertStore received sign request with algorithm(SHA512) and padding "
                       "scheme(PKCS1)"));

  // NONE: the raw operation on the zero-padded digest.
  std::vector<uint8_t> raw;
  ASSERT_TRUE(store_.Sign("signer", data, raw, "SHA256", "NONE", true)) << log_.Dump();
  ProgramRun recover = RunProgram({"openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey",
                                   firstKey, "-pkeyopt", "rsa_padding_mode:none", "-in",
                                   Write("raw.bin", raw), "-out", sandbox_.dir().Sub("rec.bin")});
  ASSERT_EQ(recover.exit_code, 0) << recover.output;
  std::string expected(256 - 32, '\0');
  unsigned char digest[32];
  SHA256(data.data(), data.size(), digest);
  expected.append(reinterpret_cast<char*>(digest), sizeof(digest));
  EXPECT_EQ(ReadFileBytes(sandbox_.dir().Sub("rec.bin")), expected);
}

TEST_F(WinCertStoreTest, SignRefusesWhatItDoesNotKnow) {
  std::vector<uint8_t> signature;
  EXPECT_FALSE(store_.Sign("x", {1}, signature, "sha256", "PKCS1", true));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR,
                       "Unsupported hash algorithm(sha256) or padding scheme(PKCS1) received"));
  EXPECT_FALSE(store_.Sign("x", {1}, signature, "SHA256", "PSS", true));

  EXPECT_FALSE(store_.Sign("nobody has it", {1}, signature, "SHA256", "PKCS1", true));
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "CertFindCertificateInStore failed err: 0x"));

  // A certificate without an attached key cannot sign.
  const std::string pem = Cert({{"CN", "keyless"}});
  ASSERT_FALSE(store_.InstallClientCert(pem, {0x30, 0x00}, true));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "DecodeRsaPrivateKey failed"));
  EXPECT_TRUE(
      log_.HasPrefix(KORVA_LOG_ERROR, "Failed to attach private key to given certificate, err: "));
  // The certificate stays without its key.
  EXPECT_EQ(store_.LoadCerts("keyless", true).size(), 1u);
  EXPECT_FALSE(store_.Sign("keyless", {1}, signature, "SHA256", "PKCS1", true));
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "CryptAcquireCertificatePrivateKey failed, err: "));
  EXPECT_TRUE(signature.empty());
}

TEST_F(WinCertStoreTest, ReinstallingRecreatesTheContainerOrFallsBackToBak) {
  const std::string pem = Cert({{"CN", "client"}});
  const std::vector<uint8_t> key = RsaKeyPkcs1Der(key_);
  ASSERT_TRUE(store_.InstallClientCert(pem, key, true));
  const std::string container = Container("client");
  // Whatever the old container held is gone: it was deleted and made anew.
  WriteFileBytes(container, "stale");
  ASSERT_TRUE(store_.InstallClientCert(pem, key, true));
  EXPECT_TRUE(KeyMatchesCert(ReadFileBytes(container), pem));
  EXPECT_EQ(PermissionsOf(container), 0600);
  EXPECT_EQ(FolderEntries(Keys()).size(), 1u);
  EXPECT_EQ(store_.LoadCerts("client", true).size(), 1u);

  // An old container that cannot be deleted: the key goes to "-bak".
  ASSERT_EQ(unlink(container.c_str()), 0);
  ASSERT_EQ(mkdir(container.c_str(), 0700), 0);
  ASSERT_TRUE(store_.InstallClientCert(pem, key, true)) << log_.Dump();
  const std::string backup = WinCertStore::kKeyContainerPrefix + std::string("client-bak");
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "Using back up container ID " + backup));
  EXPECT_TRUE(KeyMatchesCert(ReadFileBytes(Container("client-bak")), pem));
  const std::string prop =
      ReadFileBytes(sandbox_.MachineStore("MY") + "/" + Sha1HexOfPem(pem) + ".prop");
  EXPECT_NE(prop.find("\"" + backup + "\""), std::string::npos) << prop;
  std::vector<uint8_t> signature;
  EXPECT_TRUE(store_.Sign("client", {7}, signature, "SHA256", "PKCS1", true));
}

TEST_F(WinCertStoreTest, ContainerNamesComeFromTheCommonNameAndStayInsideKeys) {
  ASSERT_TRUE(
      store_.InstallClientCert(Cert({{"O", "No Common Name"}}), RsaKeyPkcs1Der(key_), true));
  EXPECT_TRUE(std::filesystem::exists(ContainerFile(Keys(), WinCertStore::kKeyContainerPrefix)));

  ASSERT_TRUE(store_.InstallClientCert(Cert({{"CN", "../../etc/x"}}), RsaKeyPkcs1Der(key_), true));
  EXPECT_TRUE(std::filesystem::exists(Container("../../etc/x")));
  EXPECT_EQ(FolderEntries(Keys()).size(), 2u);
  EXPECT_EQ(FolderEntries(sandbox_.StoresFolder()), std::vector<std::string>{"LocalMachine"});
  EXPECT_EQ(FolderEntries(sandbox_.StoresFolder() + "/LocalMachine"),
            (std::vector<std::string>{"MY", "keys"}));
}

TEST_F(WinCertStoreTest, RootCaGoesIntoTheMachineTrustAndOutAgain) {
  const std::string ca = Cert({{"CN", "Korva Root CA"}});
  std::string fingerprint;
  ASSERT_TRUE(store_.InstallRootCA(ca, fingerprint)) << log_.Dump();
  EXPECT_EQ(fingerprint, Sha1HexOfPem(ca));
  EXPECT_EQ(ReadFileBytes(sandbox_.TrustFile(fingerprint)), ca);
  EXPECT_EQ(sandbox_.UpdaterRuns(), 1u);

  std::string again;
  ASSERT_TRUE(store_.InstallRootCA(ca, again));
  EXPECT_EQ(again, fingerprint);

  std::string upper = fingerprint;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  const size_t runs = sandbox_.UpdaterRuns();
  ASSERT_TRUE(store_.DeleteCertByThumbprint(upper, true));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Certificate(" + upper + ") not in root."));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Certificate deleted successfully: " + upper));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.TrustFile(fingerprint)));
  EXPECT_EQ(sandbox_.UpdaterRuns(), runs + 1);

  EXPECT_FALSE(store_.InstallRootCA("-----BEGIN CERTIFICATE-----\nnope\n", fingerprint));
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "Failed to decode certPEM, err: "));
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "Adding root CA failed. err: "));
}

TEST_F(WinCertStoreTest, CrlsAreInstalledAndDeletedByFingerprint) {
  const std::string first = MakeCrlPem("Korva Root CA", key_, kJan2024);
  const std::string second = MakeCrlPem("Korva Root CA", key_, kJan2024 + 86400, {5});
  std::string firstFingerprint;
  std::string secondFingerprint;
  ASSERT_TRUE(store_.InstallRootCACRL(first, firstFingerprint)) << log_.Dump();
  ASSERT_TRUE(store_.InstallRootCACRL(second, secondFingerprint));
  EXPECT_EQ(firstFingerprint, Sha1HexOfPem(first));
  EXPECT_EQ(secondFingerprint, Sha1HexOfPem(second));
  EXPECT_EQ(sandbox_.UpdaterRuns(), 0u);

  ASSERT_TRUE(store_.DeleteCRLByFingerprint(secondFingerprint, true));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO,
                       "[WinCertStore] DeleteCRLByFingerprint(" + secondFingerprint + ") success"));
  EXPECT_EQ(FolderEntries(sandbox_.MachineStore("ROOT")),
            (std::vector<std::string>{firstFingerprint + ".crl", "index"}));

  const std::string unknown(40, 'a');
  EXPECT_TRUE(store_.DeleteCRLByFingerprint(unknown, true));
  EXPECT_TRUE(
      log_.Has(KORVA_LOG_WARN, "[WinCertStore] DeleteCRLByFingerprint(" + unknown + ") not found"));
  EXPECT_FALSE(store_.DeleteCRLByFingerprint("abc", true));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR,
                       "[WinCertStore] DeleteCRLByFingerprint fail with invalid fingerprint(abc)"));

  EXPECT_FALSE(store_.InstallRootCACRL("", firstFingerprint));
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "[GetCRLContextFromPEM] Failed to decode crlPEM"));
}

TEST_F(WinCertStoreTest, ThumbprintsAreRefusedBeforeAnyStoreIsOpened) {
  const std::string tooLong(42, 'a');
  EXPECT_FALSE(store_.DeleteCertByThumbprint(tooLong, true));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "Invalid thumbprint format."));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "Can't find Cert in User Space."));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.StoresFolder()));

  for (const std::string& bad :
       {std::string(), std::string("abc"), std::string("zz"), std::string(38, '0') + "0g"}) {
    unsigned char bytes[WinCertStore::kSha1Length];
    uint32_t length = WinCertStore::kSha1Length;
    EXPECT_FALSE(WinCertStore::HexStringToBytes(bad, bytes, length)) << bad;
  }
  unsigned char bytes[WinCertStore::kSha1Length];
  uint32_t length = WinCertStore::kSha1Length;
  ASSERT_TRUE(WinCertStore::HexStringToBytes("0aFf", bytes, length));
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(WinCertStore::BytesToHexString(bytes, length), "0aff");
}

TEST_F(WinCertStoreTest, DeleteCertsRemovesEveryMatch) {
  EXPECT_FALSE(store_.DeleteCerts("fleet", true));
  for (const char* name : {"fleet-a", "FLEET-b", "other"}) {
    ASSERT_TRUE(store_.InstallClientCert(Cert({{"CN", name}}), RsaKeyPkcs1Der(key_), true));
  }
  EXPECT_TRUE(store_.DeleteCerts("fleet", true));
  EXPECT_EQ(log_.Count(KORVA_LOG_INFO, "Deleted 1 certificate that matches fleet"), 2u);
  EXPECT_TRUE(store_.LoadCerts("fleet", true).empty());
  EXPECT_EQ(store_.LoadCerts("other", true).size(), 1u);
}

TEST_F(WinCertStoreTest, CreateMakesAMachineScopeWinCertStore) {
  std::unique_ptr<korva::sdk::CertStoreAdapter> adapter = korva::sdk::CertStoreAdapter::Create();
  ASSERT_NE(dynamic_cast<WinCertStore*>(adapter.get()), nullptr);
  std::string fingerprint;
  ASSERT_TRUE(adapter->InstallRootCA(Cert({{"CN", "made by Create"}}), fingerprint));
  EXPECT_TRUE(adapter->DeleteCertByThumbprint(fingerprint, true));
}

}  // namespace
