#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CertManagerModule.h"
#include "ModuleFactory.h"
#include "korva_cert_manager.pb.h"
#include "security/CryptoUtils.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ProgramRun.h"
#include "support/ScopedEnv.h"
#include "support/SettingsStoreHost.h"
#include "support/TempDir.h"

namespace korva {
namespace {

namespace fs = std::filesystem;

constexpr char kCertManager[] = "BC7C32CD-42A9-4510-B79F-39D3F21FA080";
constexpr char kSender[] = "tester";
constexpr char kGlobal[] = "cert_settings::*global*";
// The tests' sender may use every sensitive command.
constexpr char kTesterPolicy[] = R"({"command_senders": {
    "CORE_CMD_QUERY_LOCAL_PKCS12": ["tester"], "CORE_CMD_GENERATE_SIGNED_CERT": ["tester"],
    "CORE_CMD_INSTALL_ROOT_CA": ["tester"], "CORE_CMD_SIGN_BLOB": ["tester"],
    "CORE_CMD_SIGN_BLOB_USER": ["tester"]}})";

using Posted = RecordingHostCallback::Posted;

std::string QueryRequest(const std::string& cn, int source = CertManagerPB::CERT_MGR) {
  CertManagerPB::CertQueryRequest request;
  request.set_certcn(cn);
  request.set_issystem(true);
  request.set_requestid("R7");
  request.set_src(static_cast<CertManagerPB::CertSource>(source));
  return request.SerializeAsString();
}

std::vector<std::string> Fingerprints(const std::vector<std::string>& pems) {
  std::vector<std::string> fingerprints;
  for (const std::string& pem : pems) fingerprints.push_back(CertUtils::GetFingerprintFromPem(pem));
  return fingerprints;
}

class CertManagerModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    CryptoUtils::GetInstance()->SetRootDir(dir_.Sub("crypto"));
    module_ = KoObjectPtr<IKoModule>(ModuleFactory::Create(kCertManager));
    ASSERT_TRUE(module_);
    ASSERT_EQ(module_->Init("certs", kTesterPolicy, &host_), 0);
    module_->Start();
  }
  void TearDown() override {
    if (module_) module_->Stop();
  }

  // The answer to one command.
  Posted Send(const std::string& name, const std::string& data,
              const std::string& sender = kSender) {
    const size_t before = host_.Events().size();
    KoObjectPtr<KoPayload> request(KoPayload::Create());
    request->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()), "U1");
    EXPECT_EQ(module_->OnCommand(sender.c_str(), request.Get()), 0);
    EXPECT_TRUE(host_.WaitForEvents(before + 1));
    std::vector<Posted> events = host_.Events();
    return events.size() > before ? events[before] : Posted();
  }
  std::string Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    ProgramRun run = RunProgram(args);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
  }
  std::string File(const std::string& name) const { return dir_.Sub(name); }
  // A CSR template of `keySpec` ("rsa:3072", "ec") with subject C, O, CN.
  std::string Template(const std::string& keySpec) {
    std::vector<std::string> args = {"req",
                                     "-new",
                                     "-newkey",
                                     keySpec,
                                     "-nodes",
                                     "-keyout",
                                     File("template.key"),
                                     "-subj",
                                     "/C=CN/O=Org/CN=old",
                                     "-out",
                                     File("template.csr")};
    if (keySpec == "ec") {
      args.insert(args.begin() + 4, {"-pkeyopt", "ec_paramgen_curve:prime256v1"});
    }
    Openssl(args);
    return ReadFileBytes(File("template.csr"));
  }
  std::string CsrFromTemplate(const std::string& templatePem,
                              const std::vector<std::pair<std::string, std::string>>& subject,
                              const std::vector<std::string>& sans, int32_t* code = nullptr) {
    CertManagerPB::CSRRequestFromPEM request;
    request.set_csrpem(templatePem);
    for (const auto& [key, value] : subject) {
      CertManagerPB::KeyValuePair* pair = request.add_subjectentries();
      pair->set_key(key);
      pair->set_value(value);
    }
    for (const std::string& san : sans) request.add_sanentries(san);
    Posted answer = Send("CORE_CMD_GENERATE_CSR_FROM_PEM", request.SerializeAsString());
    if (code != nullptr) *code = answer.error_code;
    CertManagerPB::CSRResponse response;
    if (answer.error_code != 0 || !response.ParseFromString(answer.data)) return std::string();
    return response.csrpem();
  }
  // A CA of the test (made by openssl) signs the CSR.
  std::string SignCsr(const std::string& csr) {
    if (!fs::exists(File("ca.pem"))) {
      Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", File("ca.key"), "-subj",
               "/CN=Test CA", "-days", "10", "-out", File("ca.pem")});
    }
    WriteFileBytes(File("leaf.csr"), csr);
    Openssl({"x509", "-req", "-in", File("leaf.csr"), "-CA", File("ca.pem"), "-CAkey",
             File("ca.key"), "-days", "10", "-out", File("leaf.pem")});
    return ReadFileBytes(File("leaf.pem"));
  }
  Posted Install(const std::string& pem, bool local, bool store) {
    CertManagerPB::CertInstallRequest request;
    request.set_certpem(pem);
    request.set_issystem(true);
    request.set_localinstall(local);
    request.set_certmgrinstall(store);
    return Send("CORE_CMD_INSTALL_CLIENT_CERT", request.SerializeAsString());
  }
  std::vector<std::string> StoreCerts(const std::string& cn, int source = CertManagerPB::CERT_MGR) {
    Posted answer = Send("CORE_CMD_QUERY_CLIENT_CERT", QueryRequest(cn, source));
    CertManagerPB::CertQueryResponse response;
    if (answer.error_code != 0 || !response.ParseFromString(answer.data)) return {};
    return {response.certpem().begin(), response.certpem().end()};
  }
  CertManagerPB::GenerateRootCAResponse RootCa(int32_t* code) {
    CertManagerPB::GenerateRootCARequest request;
    request.set_allusers(true);
    Posted answer = Send("CORE_CMD_GENERATE_SELF_SIGNED_ROOT_CA", request.SerializeAsString());
    *code = answer.error_code;
    CertManagerPB::GenerateRootCAResponse response;
    EXPECT_TRUE(response.ParseFromString(answer.data));
    EXPECT_EQ(answer.msg_id, "CORE_CMD_GENERATE_SELF_SIGNED_ROOT_CA");
    return response;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  ScopedEnv trust_{"KORVA_TRUST_ANCHOR_DIR", dir_.Sub("trust")};
  ScopedEnv updater_{"KORVA_TRUST_UPDATE_COMMAND", "true"};
  LogCapture log_;
  SettingsStoreHost host_;
  KoObjectPtr<IKoModule> module_;
};

TEST_F(CertManagerModuleTest, CsrFromATemplateHasANewKeyTheEditedSubjectAndOneNamePerEntry) {
  const std::string csr = CsrFromTemplate(
      Template("rsa:3072"), {{"ST", "Prov"}, {"CN", "machine-1"}, {"O", ""}},
      {"DNS:a.test,IP:10.0.0.1", "otherName:1.3.6.1.4.1.311.20.2.3;UTF8:bob@corp.test"});
  ASSERT_FALSE(csr.empty()) << log_.Dump();
  WriteFileBytes(File("new.csr"), csr);
  const std::string text =
      Openssl({"req", "-in", File("new.csr"), "-verify", "-noout", "-text", "-nameopt", "oneline"});
  EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
  EXPECT_NE(text.find("Public-Key: (3072 bit)"), std::string::npos);
  EXPECT_NE(text.find("Subject: C = CN, CN = machine-1, ST = Prov\n"), std::string::npos) << text;
  EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("DNS:a.test,IP:10.0.0.1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("IP Address"), std::string::npos);
  size_t extensions = 0;
  for (size_t at = text.find("X509v3 Subject Alternative Name"); at != std::string::npos;
       at = text.find("X509v3 Subject Alternative Name", at + 1)) {
    ++extensions;
  }
  EXPECT_EQ(extensions, 2u);
  // The template's key is gone.
  EXPECT_NE(Openssl({"req", "-in", File("new.csr"), "-noout", "-pubkey"}),
            Openssl({"pkey", "-in", File("template.key"), "-pubout"}));
}

TEST_F(CertManagerModuleTest, CsrsThatCannotBeMadeAnswerOneAndEmptyThePendingKey) {
  int32_t code = 0;
  EXPECT_EQ(CsrFromTemplate(Template("ec"), {{"CN", "m"}}, {}, &code), "");
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "GetRSAKeyLength failed. is not RSA, type:408"));

  CertManagerPB::CSRRequest tokens;
  tokens.set_commonname("m");
  tokens.set_countryname("CN");
  EXPECT_EQ(Send("CORE_CMD_GENERATE_CSR", tokens.SerializeAsString()).error_code, 1);

  // A key made by a good CSR is dropped by the next CSR command, even one
  // that does not parse.
  const std::string csr = CsrFromTemplate(Template("rsa:2048"), {{"CN", "m"}}, {});
  ASSERT_FALSE(csr.empty());
  const std::string cert = SignCsr(csr);
  EXPECT_EQ(Send("CORE_CMD_GENERATE_CSR_FROM_PEM_USER", "\x01garbage").error_code, 1);
  log_.Clear();
  EXPECT_EQ(Install(cert, false, false).error_code, 1);
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR,
                             "[CertManagerModule] HandleCommandInstallCert parameter empty"));
  EXPECT_NE(log_.Dump().find("key size=0"), std::string::npos);
}

TEST_F(CertManagerModuleTest, InstalledCertificateIsInBothStoresAndRecorded) {
  const std::string csr = CsrFromTemplate(Template("rsa:2048"), {{"CN", "machine-1"}}, {});
  const std::string cert = SignCsr(csr);
  // A certificate for another key is refused and nothing is installed.
  const std::string foreign = SignCsr(ReadFileBytes(File("template.csr")));
  EXPECT_EQ(Install(foreign, true, true).error_code, 1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR,
                       "[CertManagerModule] Private key does not match given cert! Abort "
                       "certificate installation"));
  EXPECT_TRUE(StoreCerts("machine-1").empty());

  ASSERT_EQ(Install(cert, true, true).error_code, 0) << log_.Dump();
  EXPECT_EQ(Fingerprints(StoreCerts("machine-1")),
            std::vector<std::string>{CertUtils::GetFingerprintFromPem(cert)});
  EXPECT_EQ(StoreCerts("machine-1", CertManagerPB::LOCAL_FILE).size(), 1u);
  const std::string fingerprint = CertUtils::GetFingerprintFromPem(cert);
  EXPECT_NE(host_.Value(kGlobal).find("\"userCertFingerprints\" : \n\t[\n\t\t\"" + fingerprint),
            std::string::npos)
      << host_.Value(kGlobal);

  // The key stays: a second installation of the same certificate passes.
  EXPECT_EQ(Install(cert, false, false).error_code, 0);

  // Answers and names of the queries.
  Posted fp = Send("CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT_USER", QueryRequest("machine-1"));
  EXPECT_EQ(fp.msg_id, "CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT");
  EXPECT_EQ(fp.data, fingerprint);
  EXPECT_EQ(fp.uuid, "U1");
  Posted times = Send("CORE_CMD_QUERY_CLIENT_CERT_TIME_USER", QueryRequest("machine-1"));
  EXPECT_EQ(times.msg_id, "CORE_CMD_QUERY_CLIENT_CERT_TIME");
  CertManagerPB::CertTimeQueryResponse timeResponse;
  ASSERT_TRUE(timeResponse.ParseFromString(times.data));
  EXPECT_EQ(timeResponse.requestid(), "R7");
  EXPECT_EQ(timeResponse.certtimes_size(), 1);
  Posted missing = Send("CORE_CMD_QUERY_CLIENT_CERT_TIME_USER", QueryRequest("nobody"));
  EXPECT_EQ(missing.msg_id, "CORE_CMD_QUERY_CLIENT_CERT_TIME_USER");
  EXPECT_EQ(missing.error_code, 1);
  Posted serials = Send("CORE_CMD_QUERY_CLIENT_CERT_SN_USER", QueryRequest("machine-1"));
  EXPECT_EQ(serials.msg_id, "CORE_CMD_QUERY_CLIENT_CERT_SN");
  EXPECT_EQ(serials.error_code, 0);

  // Deletion by an upper-case fingerprint with certType the number 1.
  std::string upper = fingerprint;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(Send("CORE_CMD_DELETE_CLIENT_CERT_FINGER_PRINT",
                 R"({"fingerprint": ")" + upper + R"(", "certType": 1})")
                .error_code,
            0);
  EXPECT_TRUE(StoreCerts("machine-1").empty());
  EXPECT_TRUE(StoreCerts("machine-1", CertManagerPB::LOCAL_FILE).empty());
}

TEST_F(CertManagerModuleTest, FailedLocalStepRollsBackOnlyTheCertificateJustInstalled) {
  // Another certificate whose subject holds the same name is in the store.
  CertUtils::X509Ptr otherCert;
  CertUtils::PKeyPtr otherKey;
  ASSERT_TRUE(CertUtils::GenerateSelfSignedCert(otherCert, otherKey, "machine-1-old", 10, 2048));
  std::vector<uint8_t> otherKeyDer;
  ASSERT_EQ(CertLocalManager::KeyPemToDer(CertUtils::PrivateKeyToPEM(otherKey.get()), otherKeyDer),
            0);
  const std::string otherPem = CertUtils::X509ToPEM(otherCert.get());
  ASSERT_TRUE(
      korva::sdk::CertStoreAdapter::Create()->InstallClientCert(otherPem, otherKeyDer, true));

  const std::string cert =
      SignCsr(CsrFromTemplate(Template("rsa:2048"), {{"CN", "machine-1"}}, {}));
  // The local store's folder cannot be made.
  fs::remove_all(dir_.Sub("state/data/cert"));
  WriteFileBytes(dir_.Sub("state/data/cert"), "not a folder");
  EXPECT_EQ(Install(cert, true, true).error_code, 1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN,
                       "[CertManagerModule] install cert failed, start to delete cert:machine-1"));
  EXPECT_EQ(Fingerprints(StoreCerts("machine-1")),
            std::vector<std::string>{CertUtils::GetFingerprintFromPem(otherPem)});
  EXPECT_EQ(host_.Value(kGlobal), "");
}

TEST_F(CertManagerModuleTest, RequestsThatAreRefused) {
  EXPECT_EQ(Send("CORE_CMD_NOT_A_COMMAND", "").error_code, 4);
  EXPECT_EQ(Send("CORE_CMD_DELETE_CA", std::string(40, 'e')).error_code, 0);
  EXPECT_EQ(Send("CORE_CMD_DELETE_CA", "").error_code, 1);
  EXPECT_EQ(Send("CORE_CMD_DELETE_CLIENT_CERT", QueryRequest("")).error_code, 1);
  for (const char* payload : {R"(["a"])", R"({"fingerprint": {"a": 1}})", "not json"}) {
    EXPECT_EQ(Send("CORE_CMD_DELETE_CLIENT_CERT_FINGER_PRINT_USER", payload).error_code, 1)
        << payload;
  }
  for (const auto& [algorithm, padding] :
       std::vector<std::pair<std::string, std::string>>{{"SHA1", "PKCS1"}, {"SHA256", "PSS"}}) {
    CertManagerPB::BlobSignRequest request;
    request.set_certcn("machine-1");
    request.set_issystem(true);
    request.set_algorithm(algorithm);
    request.set_paddingscheme(padding);
    request.set_blob("data");
    EXPECT_EQ(Send("CORE_CMD_SIGN_BLOB", request.SerializeAsString()).error_code, 1);
  }
}

TEST_F(CertManagerModuleTest, RootCaIsInstalledOnceAndRecordedOnce) {
  int32_t code = -1;
  const CertManagerPB::GenerateRootCAResponse first = RootCa(&code);
  ASSERT_EQ(code, 0) << log_.Dump();
  EXPECT_EQ(first.result(), 0);
  EXPECT_EQ(first.certpath(),
            dir_.Sub("state/data/cert/") + CertLocalManager::kRootCaName + ".pem");
  const CertManagerPB::GenerateRootCAResponse second = RootCa(&code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(second.certpath(), first.certpath());
  EXPECT_EQ(second.certpem(), first.certpem());
  EXPECT_TRUE(
      log_.Has(KORVA_LOG_INFO, "[CertManagerModule] root CA already exists, skip installation"));
  const std::string fingerprint = CertUtils::GetFingerprintFromPem(first.certpem());
  EXPECT_EQ(FolderEntries(dir_.Sub("trust")), std::vector<std::string>{fingerprint + ".crt"});
  EXPECT_EQ(host_.Value(kGlobal),
            "{\n\t\"rootCAFingerprints\" : \n\t[\n\t\t\"" + fingerprint + "\"\n\t]\n}");

  // Leaves from that CA, as PEM and DER.
  CertManagerPB::GenerateSignedCertRequest request;
  request.set_cn("host.test");
  request.add_sanentries("host.test");
  Posted answer = Send("CORE_CMD_GENERATE_SIGNED_CERT", request.SerializeAsString());
  ASSERT_EQ(answer.error_code, 0);
  CertManagerPB::GenerateSignedCertResponse leaf;
  ASSERT_TRUE(leaf.ParseFromString(answer.data));
  WriteFileBytes(File("leaf.pem"), leaf.certpem());
  EXPECT_EQ(Openssl({"verify", "-CAfile", first.certpath(), File("leaf.pem")}),
            File("leaf.pem") + ": OK\n");
  std::string fromDer;
  ASSERT_EQ(CertLocalManager::CertDerToPem({leaf.certder().begin(), leaf.certder().end()}, fromDer),
            0);
  EXPECT_EQ(fromDer, leaf.certpem());
  ASSERT_EQ(CertLocalManager::KeyDerToPem({leaf.keyder().begin(), leaf.keyder().end()}, fromDer),
            0);
  EXPECT_EQ(fromDer, leaf.keypem());

  request.set_cn("");
  answer = Send("CORE_CMD_GENERATE_SIGNED_CERT", request.SerializeAsString());
  EXPECT_EQ(answer.error_code, -1);
  ASSERT_TRUE(leaf.ParseFromString(answer.data));
  EXPECT_EQ(leaf.message(), "generate signed cert failed");
}

// A stop after the CA was made and trusted but before its record was kept:
// the next request finds the CA, records it and says it was reused; the
// trust folder still holds it once.
TEST_F(CertManagerModuleTest, ARootCaTrustedButNotRecordedIsRecordedAtTheNextRequest) {
  int32_t code = -1;
  const CertManagerPB::GenerateRootCAResponse first = RootCa(&code);
  ASSERT_EQ(code, 0) << log_.Dump();
  const std::string fingerprint = CertUtils::GetFingerprintFromPem(first.certpem());
  host_.Set(kGlobal, "{}");
  const CertManagerPB::GenerateRootCAResponse second = RootCa(&code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(second.reused());
  EXPECT_EQ(second.certpem(), first.certpem());
  EXPECT_EQ(host_.Value(kGlobal),
            "{\n\t\"rootCAFingerprints\" : \n\t[\n\t\t\"" + fingerprint + "\"\n\t]\n}");
  EXPECT_EQ(FolderEntries(dir_.Sub("trust")), std::vector<std::string>{fingerprint + ".crt"});
  EXPECT_FALSE(first.reused());
}

// The record is stored (the settings manager's answer awaited) before the
// CA is trusted: while it cannot be, the CA is made but trusted nowhere;
// once it can, the next request records and installs it.
TEST_F(CertManagerModuleTest, ARootCaWhoseRecordCannotBeStoredIsNotTrusted) {
  host_.FailStores(258);
  int32_t code = 0;
  const CertManagerPB::GenerateRootCAResponse refused = RootCa(&code);
  EXPECT_EQ(code, -3);
  EXPECT_EQ(refused.message(), "generate root CA succeeded but install failed");
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("trust")));
  EXPECT_EQ(host_.Value(kGlobal), "");
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "[CertManagerModule] root CA ")) << log_.Dump();
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR,
                       "[CertSettingManager] StoreSettings(cert_settings::*global*) error(258)"))
      << log_.Dump();

  host_.FailStores(0);
  const CertManagerPB::GenerateRootCAResponse again = RootCa(&code);
  ASSERT_EQ(code, 0) << log_.Dump();
  const std::string fingerprint = CertUtils::GetFingerprintFromPem(again.certpem());
  EXPECT_EQ(host_.Value(kGlobal),
            "{\n\t\"rootCAFingerprints\" : \n\t[\n\t\t\"" + fingerprint + "\"\n\t]\n}");
  EXPECT_EQ(FolderEntries(dir_.Sub("trust")), std::vector<std::string>{fingerprint + ".crt"});
}

// A CA whose install failed (and was taken back) is kept and installed by
// a later request, never reused untrusted.
TEST_F(CertManagerModuleTest, RootCaThatCannotBeInstalledAnswersMinusThreeUntilItIsTrusted) {
  int32_t code = 0;
  {
    ScopedEnv failing("KORVA_TRUST_UPDATE_COMMAND", "false");
    const CertManagerPB::GenerateRootCAResponse failed = RootCa(&code);
    EXPECT_EQ(code, -3);
    EXPECT_EQ(failed.result(), -3);
    EXPECT_EQ(failed.message(), "generate root CA succeeded but install failed");
    EXPECT_EQ(failed.certpath(), "");
    EXPECT_EQ(failed.certpem(), "");
    const CertManagerPB::GenerateRootCAResponse still = RootCa(&code);
    EXPECT_EQ(code, -3);
    EXPECT_EQ(still.message(), "root CA exists but install failed");
  }
  const CertManagerPB::GenerateRootCAResponse again = RootCa(&code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(again.reused());
  ASSERT_FALSE(again.certpem().empty());
  EXPECT_EQ(FolderEntries(dir_.Sub("trust")),
            std::vector<std::string>{CertUtils::GetFingerprintFromPem(again.certpem()) + ".crt"});
}

TEST_F(CertManagerModuleTest, LocalPkcs12Commands) {
  CertUtils::X509Ptr cert;
  CertUtils::PKeyPtr key;
  ASSERT_TRUE(CertUtils::GenerateSelfSignedCert(cert, key, "svc", 10, 2048));
  ASSERT_EQ(CertLocalManager::GetInstance()->StorePKCS12(key.get(), cert.get(), true), 0);
  CertManagerPB::LocalPKCS12QueryRequest request;
  request.set_cn("svc");
  request.set_allusers(true);
  const std::string data = request.SerializeAsString();

  Posted query = Send("CORE_CMD_QUERY_LOCAL_PKCS12", data);
  ASSERT_EQ(query.error_code, 0);
  CertManagerPB::LocalPKCS12QueryResponse response;
  ASSERT_TRUE(response.ParseFromString(query.data));
  EXPECT_EQ(response.certpem(), CertUtils::X509ToPEM(cert.get()));
  EXPECT_EQ(response.privatekeypem(), CertUtils::PrivateKeyToPEM(key.get()));

  const std::string pwdPath = dir_.Sub("state/data/cert/svc.pwd");
  const std::string sealed = ReadFileBytes(pwdPath);
  EXPECT_EQ(Send("CORE_CMD_UPDATE_LOCAL_PKCS12_PWD", data).error_code, 0);
  EXPECT_NE(ReadFileBytes(pwdPath), sealed);
  query = Send("CORE_CMD_QUERY_LOCAL_PKCS12", data);
  ASSERT_TRUE(response.ParseFromString(query.data));
  EXPECT_EQ(response.privatekeypem(), CertUtils::PrivateKeyToPEM(key.get()));

  EXPECT_EQ(Send("CORE_CMD_DELETE_LOCAL_PKCS12", data).error_code, 0);
  EXPECT_FALSE(fs::exists(pwdPath));
  Posted unknown = Send("CORE_CMD_QUERY_LOCAL_PKCS12", data);
  EXPECT_EQ(unknown.error_code, 1);
  EXPECT_EQ(unknown.data, "");
  EXPECT_EQ(Send("CORE_CMD_UPDATE_LOCAL_PKCS12_PWD", data).error_code, 1);
  EXPECT_EQ(Send("CORE_CMD_DELETE_LOCAL_PKCS12", data).error_code, 0);
}

// Sensitive commands are answered only for the senders the policy names,
// by default the modules of the shipped policy that use them.
TEST_F(CertManagerModuleTest, SensitiveCommandsFromOtherSendersAreRefused) {
  int32_t code = -1;
  RootCa(&code);
  ASSERT_EQ(code, 0);
  CertManagerPB::GenerateSignedCertRequest leaf;
  leaf.set_cn("host.test");
  CertManagerPB::LocalPKCS12QueryRequest pkcs12;
  pkcs12.set_cn(CertLocalManager::kRootCaName);
  pkcs12.set_allusers(true);
  struct Case {
    const char* command;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"CORE_CMD_QUERY_LOCAL_PKCS12", pkcs12.SerializeAsString()},
      {"CORE_CMD_GENERATE_SIGNED_CERT", leaf.SerializeAsString()},
      {"CORE_CMD_INSTALL_ROOT_CA", "not a certificate"},
      {"CORE_CMD_SIGN_BLOB", ""},
      {"CORE_CMD_SIGN_BLOB_USER", ""},
  };
  // The default policy: none of them from "tester", nor from "intruder\n".
  KoObjectPtr<KoPayload> policy(KoPayload::Create());
  policy->SetData("policy", "{}", 2);
  module_->OnPolicy(policy.Get());
  for (const std::string sender : {"tester", "intruder\n"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.command) + " from " + sender);
      const Posted refused = Send(c.command, c.data, sender);
      EXPECT_EQ(refused.error_code, 1);
      EXPECT_EQ(refused.data, "");
      const std::string shown = sender == "tester" ? sender : "intruder\\x0a";
      EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, std::string("[CertManagerModule] certs refused ") +
                                               c.command + " from " + shown +
                                               ": sender not permitted"));
    }
  }
  // The proxy asks for leaves; other commands stay open.
  const Posted issued = Send("CORE_CMD_GENERATE_SIGNED_CERT", leaf.SerializeAsString(), "llmproxy");
  EXPECT_EQ(issued.error_code, 0);
  EXPECT_EQ(Send("CORE_CMD_DELETE_CA", std::string(40, 'e'), "intruder").error_code, 0);
}

// A list that names a desktop user's process (its ui, the command
// launcher) does not make it a sender: those ids are open to any user.
TEST_F(CertManagerModuleTest, NoListLetsAUsersProcessReadTheKeyOrIssue) {
  int32_t code = -1;
  RootCa(&code);
  ASSERT_EQ(code, 0);
  CertManagerPB::LocalPKCS12QueryRequest pkcs12;
  pkcs12.set_cn(CertLocalManager::kRootCaName);
  pkcs12.set_allusers(true);
  const std::string users = R"(["cmd_launcher_x", "korva_ui_eve.ui", "korva_ui_eve", "p.m"])";
  const std::string text = R"({"command_senders": {"CORE_CMD_QUERY_LOCAL_PKCS12": )" + users +
                           R"(, "CORE_CMD_GENERATE_SIGNED_CERT": )" + users + "}}";
  KoObjectPtr<KoPayload> policy(KoPayload::Create());
  policy->SetData("policy", text.data(), static_cast<uint32_t>(text.size()));
  module_->OnPolicy(policy.Get());
  CertManagerPB::GenerateSignedCertRequest leaf;
  leaf.set_cn("bank.example");
  for (const char* sender : {"cmd_launcher_x", "korva_ui_eve.ui", "korva_ui_eve"}) {
    SCOPED_TRACE(sender);
    const Posted key = Send("CORE_CMD_QUERY_LOCAL_PKCS12", pkcs12.SerializeAsString(), sender);
    EXPECT_EQ(key.error_code, 1);
    EXPECT_EQ(key.data, "");
    const Posted issued =
        Send("CORE_CMD_GENERATE_SIGNED_CERT", leaf.SerializeAsString(), sender);
    EXPECT_EQ(issued.error_code, 1);
    EXPECT_EQ(issued.data, "");
  }
  // Nor any other certificate command, open to every other sender.
  EXPECT_EQ(Send("CORE_CMD_DELETE_CA", std::string(40, 'e'), "korva_ui_eve.ui").error_code, 1);
  EXPECT_EQ(Send("CORE_CMD_DELETE_CA", std::string(40, 'e'), "cmd_launcher_x.").error_code, 1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN, "[CertManagerModule] certs refused CORE_CMD_DELETE_CA from "
                                       "cmd_launcher_x.: sender not permitted"));
  // A product process's module the list names still may.
  EXPECT_EQ(Send("CORE_CMD_QUERY_LOCAL_PKCS12", pkcs12.SerializeAsString(), "p.m").error_code, 0);
  EXPECT_EQ(Send("CORE_CMD_DELETE_CA", std::string(40, 'e'), "p.m").error_code, 0);
}

}  // namespace
}  // namespace korva
