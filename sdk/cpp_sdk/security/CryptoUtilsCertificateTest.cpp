#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "security/CryptoUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/PemFixtures.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

std::string NameText(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

struct ProgramRun {
  int status = -1;
  std::string output;
};

// Runs a program (no shell) and collects its standard output and error.
ProgramRun RunProgram(std::vector<std::string> args) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ProgramRun run;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  char chunk[4096];
  ssize_t n;
  while ((n = read(pipefd[0], chunk, sizeof(chunk))) > 0) run.output.append(chunk, n);
  close(pipefd[0]);
  if (spawned == 0) waitpid(pid, &run.status, 0);
  return run;
}

class CertificateTest : public ::testing::Test {
 protected:
  CryptoUtils* crypto_ = CryptoUtils::GetInstance();
  LogCapture log_;
  TempDir dir_;
  const std::string cert_ = dir_.Sub("client.crt");
};

}  // namespace

TEST_F(CertificateTest, SelfSignedLocalhostCertificateWithItsKey) {
  std::vector<unsigned char> keyBuffer(4096 + 1, 0);
  ASSERT_TRUE(crypto_->GenerateX509(cert_, keyBuffer.data(), 4096, 365)) << log_.Dump();

  const std::string keyPem(reinterpret_cast<const char*>(keyBuffer.data()));
  EXPECT_EQ(keyPem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_LT(keyPem.size(), 4096u);
  for (size_t i = keyPem.size(); i < keyBuffer.size(); ++i) ASSERT_EQ(keyBuffer[i], 0) << i;

  const std::string certPem = ReadFileBytes(cert_);
  EXPECT_EQ(certPem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  CertPtr cert = LoadCert(certPem);
  KeyPtr key = LoadKey(keyPem);
  ASSERT_TRUE(cert && key);

  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 1);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()),
                           X509_get0_notAfter(cert.get())),
            1);
  EXPECT_EQ(days * 86400 + seconds, 31536000);
  EXPECT_LE(X509_cmp_current_time(X509_get0_notBefore(cert.get())), 0);
  EXPECT_EQ(NameText(X509_get_subject_name(cert.get())), "C = CN, O = Korva, CN = localhost");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())),
            0);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 4096);
  EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

  // The only extension: subjectAltName, not critical, DNS then IP.
  ASSERT_EQ(X509_get_ext_count(cert.get()), 1);
  int critical = -1;
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, &critical, nullptr));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(critical, 0);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 2);
  const GENERAL_NAME* dns = sk_GENERAL_NAME_value(names, 0);
  const GENERAL_NAME* ip = sk_GENERAL_NAME_value(names, 1);
  ASSERT_EQ(dns->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns->d.dNSName)),
                        ASN1_STRING_length(dns->d.dNSName)),
            "localhost");
  ASSERT_EQ(ip->type, GEN_IPADD);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ip->d.iPAddress)),
                        ASN1_STRING_length(ip->d.iPAddress)),
            std::string("\x7f\x00\x00\x01", 4));
  GENERAL_NAMES_free(names);

  // The same seen by the openssl tool.
  ProgramRun text = RunProgram({"openssl", "x509", "-in", cert_, "-noout", "-text"});
  ASSERT_EQ(text.status, 0) << text.output;
  for (const char* expected :
       {"Version: 3 (0x2)", "Serial Number: 1 (0x1)", "Signature Algorithm: sha256WithRSAEncryption",
        "Issuer: C = CN, O = Korva, CN = localhost", "Subject: C = CN, O = Korva, CN = localhost",
        "Public-Key: (4096 bit)", "DNS:localhost, IP Address:127.0.0.1"}) {
    EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
  }
  ProgramRun verify = RunProgram({"openssl", "verify", "-CAfile", cert_, cert_});
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_EQ(verify.output, cert_ + ": OK\n");
}

TEST_F(CertificateTest, EveryCallMakesANewKeyAndTheOrganisationIsASetting) {
  crypto_->SetOrganizationName("Example Org");
  std::vector<unsigned char> first(2048 + 1, 0), second(2048 + 1, 0);
  ASSERT_TRUE(crypto_->GenerateX509(cert_, first.data(), 2048, 1));
  CertPtr cert = LoadCert(ReadFileBytes(cert_));
  ASSERT_TRUE(crypto_->GenerateX509(cert_, second.data(), 2048, 1));
  EXPECT_NE(first, second);
  EXPECT_EQ(NameText(X509_get_issuer_name(cert.get())), "C = CN, O = Example Org, CN = localhost");
  KeyPtr key = LoadKey(reinterpret_cast<const char*>(second.data()));
  EXPECT_EQ(X509_check_private_key(LoadCert(ReadFileBytes(cert_)).get(), key.get()), 1);
}

TEST_F(CertificateTest, ANewCertificateReplacesTheOldOneInOneStep) {
  std::vector<unsigned char> key(2048 + 1, 0);
  ASSERT_TRUE(crypto_->GenerateX509(cert_, key.data(), 2048, 1));
  ASSERT_EQ(chmod(cert_.c_str(), 0640), 0);
  const std::string old = ReadFileBytes(cert_);
  // A reader that opened the old certificate reads all of it; a writer that
  // cut the file down first would leave it an empty or partial one.
  const int reader = open(cert_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(crypto_->GenerateX509(cert_, key.data(), 2048, 1));
  std::string seen(old.size() + 1, '\0');
  const ssize_t length = pread(reader, seen.data(), seen.size(), 0);
  close(reader);
  seen.resize(length > 0 ? static_cast<size_t>(length) : 0);
  EXPECT_EQ(seen, old);
  EXPECT_NE(ReadFileBytes(cert_), old);
  EXPECT_EQ(PermissionsOf(cert_), 0640);
}

TEST_F(CertificateTest, AnUnwritablePathFailsSilentlyWithoutAKey) {
  std::vector<unsigned char> keyBuffer(4096, 0);
  EXPECT_FALSE(crypto_->GenerateX509(dir_.Sub("none/x.crt"), keyBuffer.data(), 4096, 365));
  EXPECT_TRUE(log_.lines().empty()) << log_.Dump();
  EXPECT_EQ(keyBuffer, std::vector<unsigned char>(4096, 0));
}

TEST_F(CertificateTest, AKeyThatDoesNotFitTheBufferIsRefused) {
  // A 512-bit key's PEM is longer than 512 bytes.
  std::vector<unsigned char> keyBuffer(512, 0);
  EXPECT_FALSE(crypto_->GenerateX509(cert_, keyBuffer.data(), 512, 1));
  EXPECT_EQ(keyBuffer, std::vector<unsigned char>(512, 0));
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "[CryptoUtils] GenerateX509 key PEM of "))
      << log_.Dump();
}

TEST_F(CertificateTest, GenerateRsaKeyPairFailsForAnImpossibleSize) {
  EVP_PKEY* key = CryptoUtils::GenerateRsaKeyPair(16);
  EXPECT_EQ(key, nullptr);
  EVP_PKEY_free(key);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "EVP_PKEY_CTX_set_rsa_keygen_bits() failed") ||
              log_.Has(KORVA_LOG_ERROR, "EVP_PKEY_generate() failed"))
      << log_.Dump();
}

TEST_F(CertificateTest, GetRootCaFromLocalFileReadsTheWholeText) {
  EXPECT_EQ(crypto_->GetRootCaFromLocalFile(dir_.Sub("missing.crt")), "");
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "Ca cert load failed, path: " + dir_.Sub("missing.crt")));

  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\r\nAAAA\n-----END CERTIFICATE-----\n";
  WriteFileBytes(cert_, pem);
  EXPECT_EQ(crypto_->GetRootCaFromLocalFile(cert_),
            "-----BEGIN CERTIFICATE-----\nMIIB\nAAAA\n-----END CERTIFICATE-----\n");
  WriteFileBytes(cert_, "a\nb\rc\n");
  EXPECT_EQ(crypto_->GetRootCaFromLocalFile(cert_), "a\nb\rc\n");
}
