// The core library's certificate manager with its settings manager, both
// loaded from the staged libkorva_core.so by the framework's module manager
// in this process, a recorder module as the sender of the commands, and
// every store (certificate stores, local store, settings, system trust) in
// a temporary state folder. Certificates are checked with the openssl tool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korva_cert_manager.pb.h"
#include "korva_settings_manager.pb.h"
#include "proxy/korva_cert_provider.h"
#include "security/cert/CertUtils.h"
#include "support/FileFixtures.h"
#include "support/InProcessModuleHost.h"
#include "support/LoopbackPorts.h"
#include "support/PemFixtures.h"
#include "support/PipedChild.h"
#include "support/ProgramRun.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSender[] = "tester";
constexpr char kGlobal[] = "cert_settings::*global*";

std::string Route(const std::string& command, const std::string& destination) {
  return R"({"command": ")" + command + R"(", "destination": ")" + destination + R"("})";
}

// True once something accepts connections on 127.0.0.1:`port`; bounded.
bool WaitUntilListening(int port) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class CoreCertsTest : public testing::Test {
 protected:
  // Loads the settings manager (when `routeSettings`, with the routes of
  // its query and set commands), the certificate manager with the routes
  // of the commands the tests send, and the recorder `tester`.
  void StartManager(bool routeSettings) {
    CopySignedFile(KORVA_CORE_LIBRARY, dir_.Sub("libkorva_core.so"));
    std::string routes;
    for (const char* command :
         {"CORE_CMD_GENERATE_CSR_FROM_PEM", "CORE_CMD_INSTALL_CLIENT_CERT",
          "CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT", "CORE_CMD_GENERATE_SELF_SIGNED_ROOT_CA",
          "CORE_CMD_GENERATE_SIGNED_CERT"}) {
      routes += Route(command, "certs") + ", ";
    }
    if (routeSettings) {
      routes += Route("CORE_CMD_QUERY_SETTING", "settings") + ", " +
                Route("CORE_CMD_SET_SETTING", "settings") + ", ";
    }
    routes.resize(routes.size() - 2);
    folder_.WritePolicy(
        R"({"modules": [
          {"id": "settings", "uuid": "84BD54DF-4F18-405A-B094-9AD8DC7DC4AA",
           "location": "libkorva_core.so", "policy": {"location": "settings"}},
          {"id": "certs", "uuid": "BC7C32CD-42A9-4510-B79F-39D3F21FA080",
           "location": "libkorva_core.so",
           "policy": {"command_senders": {"CORE_CMD_GENERATE_SIGNED_CERT": [")" +
        std::string(kSender) + R"("]}}}, )" + folder_.Module(kSender) + R"(], "routing": {"commands": [)" + routes + "]}}");
    ASSERT_TRUE(host_.Start(dir_.path()));
  }
  // The answer to a command the recorder sends; its error code in `code`.
  std::string Send(const std::string& name, const std::string& data, int32_t* code) {
    return host_.Send(kSender, name, data, code);
  }
  // The all-users root CA; the answer's error code in `code`.
  CertManagerPB::GenerateRootCAResponse GenerateRoot(int32_t* code) {
    CertManagerPB::GenerateRootCARequest request;
    request.set_allusers(true);
    CertManagerPB::GenerateRootCAResponse root;
    EXPECT_TRUE(root.ParseFromString(
        Send("CORE_CMD_GENERATE_SELF_SIGNED_ROOT_CA", request.SerializeAsString(), code)));
    return root;
  }
  std::string Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    ProgramRun run = RunProgram(args);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
  }
  std::string SettingsFile() const { return dir_.Sub("state/settings/cert_settings.json"); }

  // A CSR from a 3072-bit template for CN "machine-1", signed by a test CA.
  std::string IssueClientCert() {
    Openssl({"req", "-new", "-newkey", "rsa:3072", "-nodes", "-keyout", dir_.Sub("t.key"), "-subj",
             "/O=Org/CN=old", "-out", dir_.Sub("t.csr")});
    CertManagerPB::CSRRequestFromPEM request;
    request.set_csrpem(ReadFileBytes(dir_.Sub("t.csr")));
    CertManagerPB::KeyValuePair* cn = request.add_subjectentries();
    cn->set_key("CN");
    cn->set_value("machine-1");
    int32_t code = -1;
    CertManagerPB::CSRResponse response;
    EXPECT_TRUE(response.ParseFromString(
        Send("CORE_CMD_GENERATE_CSR_FROM_PEM", request.SerializeAsString(), &code)));
    EXPECT_EQ(code, 0);
    WriteFileBytes(dir_.Sub("leaf.csr"), response.csrpem());
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir_.Sub("ca.key"),
             "-subj", "/CN=Test CA", "-days", "10", "-out", dir_.Sub("ca.pem")});
    Openssl({"x509", "-req", "-in", dir_.Sub("leaf.csr"), "-CA", dir_.Sub("ca.pem"), "-CAkey",
             dir_.Sub("ca.key"), "-days", "10", "-out", dir_.Sub("leaf.pem")});
    return ReadFileBytes(dir_.Sub("leaf.pem"));
  }
  int32_t Install(const std::string& pem) {
    CertManagerPB::CertInstallRequest request;
    request.set_certpem(pem);
    request.set_issystem(true);
    request.set_localinstall(true);
    request.set_certmgrinstall(true);
    int32_t code = -1;
    Send("CORE_CMD_INSTALL_CLIENT_CERT", request.SerializeAsString(), &code);
    return code;
  }

  TempDir dir_;
  RecorderFolder folder_{dir_};
  ScopedRuntimeFolders folders_{dir_.path()};
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  ScopedEnv trust_{"KORVA_TRUST_ANCHOR_DIR", dir_.Sub("trust")};
  ScopedEnv updater_{"KORVA_TRUST_UPDATE_COMMAND", "true"};
  InProcessModuleHost host_;
};

TEST_F(CoreCertsTest, InstalledClientCertificateIsRecordedInTheSettings) {
  StartManager(true);
  const std::string cert = IssueClientCert();
  ASSERT_EQ(Install(cert), 0);
  const std::string fingerprint = CertUtils::GetFingerprintFromPem(cert);

  CertManagerPB::CertQueryRequest query;
  query.set_certcn("machine-1");
  query.set_issystem(true);
  int32_t code = -1;
  EXPECT_EQ(Send("CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT", query.SerializeAsString(), &code),
            fingerprint);
  EXPECT_EQ(code, 0);
  query.set_src(CertManagerPB::LOCAL_FILE);
  EXPECT_EQ(Send("CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT", query.SerializeAsString(), &code),
            fingerprint);

  SettingsManagerPB::QuerySettingResponse setting;
  ASSERT_TRUE(setting.ParseFromString(Send("CORE_CMD_QUERY_SETTING", kGlobal, &code)));
  EXPECT_NE(setting.value().find(fingerprint), std::string::npos) << setting.value();
  EXPECT_NE(ReadFileBytes(SettingsFile()).find(fingerprint), std::string::npos);
}

TEST_F(CoreCertsTest, WithoutARouteToTheSettingsTheInstallationStillAnswersAndWritesNothing) {
  StartManager(false);
  ASSERT_EQ(Install(IssueClientCert()), 0);
  EXPECT_FALSE(fs::exists(SettingsFile()));
}

TEST_F(CoreCertsTest, LeafOfTheLocalCaIsServedAndAcceptedOverTls) {
  StartManager(true);
  int32_t code = -1;
  const CertManagerPB::GenerateRootCAResponse root = GenerateRoot(&code);
  ASSERT_EQ(code, 0);
  GenerateRoot(&code);
  EXPECT_EQ(code, 0);
  const std::string rootFingerprint = CertUtils::GetFingerprintFromPem(root.certpem());
  // The query is handled after the update the installation sent.
  SettingsManagerPB::QuerySettingResponse setting;
  ASSERT_TRUE(setting.ParseFromString(Send("CORE_CMD_QUERY_SETTING", kGlobal, &code)));
  const std::string settings = ReadFileBytes(SettingsFile());
  EXPECT_NE(settings.find(rootFingerprint), std::string::npos) << settings;
  EXPECT_EQ(settings.find(rootFingerprint), settings.rfind(rootFingerprint)) << settings;

  CertManagerPB::GenerateSignedCertRequest request;
  request.set_cn("host.test");
  request.add_sanentries("host.test");
  CertManagerPB::GenerateSignedCertResponse leaf;
  ASSERT_TRUE(leaf.ParseFromString(
      Send("CORE_CMD_GENERATE_SIGNED_CERT", request.SerializeAsString(), &code)));
  ASSERT_EQ(code, 0);
  WriteFileBytes(dir_.Sub("host.pem"), leaf.certpem());
  WriteFileBytes(dir_.Sub("host.key"), leaf.keypem());

  const int port = FreePortRange(1);
  ASSERT_NE(port, 0);
  PipedChild server({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                     "-cert", dir_.Sub("host.pem"), "-key", dir_.Sub("host.key")});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(WaitUntilListening(port));
  const std::string client = Openssl({"s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                      "-verify_return_error", "-CAfile", root.certpath(),
                                      "-servername", "host.test", "-verify_hostname", "host.test"});
  EXPECT_NE(client.find("Verify return code: 0 (ok)"), std::string::npos) << client;
}

// The AI-traffic module's side of the host: its commands go to the module
// manager as the recorder's.
class SenderCallback : public korva::IKoModuleCallback {
 public:
  explicit SenderCallback(InProcessModuleHost& host) : host_(host) {}
  void AddRef() override {}
  void Release() override {}
  korva::IKoPayload* PostSyncCommand(const char*, korva::IKoPayload* request, int32_t* result,
                                     int32_t) override {
    const std::string data =
        host_.Send(kSender, request->GetMsgId(),
                   std::string(request->GetData(), request->GetDataLength()), result);
    korva::KoPayload* answer = korva::KoPayload::Create();
    answer->SetData(request->GetMsgId(), data.data(), static_cast<uint32_t>(data.size()));
    return answer;
  }
  void PostCommand(const char*, korva::IKoPayload*) override {}
  void PostEvent(const char*, korva::IKoPayload*) override {}
  void PostPolicy(const char*, korva::IKoPayload*) override {}
  void PostLog(const char*, int32_t) override {}

 private:
  InProcessModuleHost& host_;
};

TEST_F(CoreCertsTest, AiTrafficProviderGetsALeafOfTheLocalRoot) {
  StartManager(true);
  int32_t code = -1;
  const CertManagerPB::GenerateRootCAResponse root = GenerateRoot(&code);
  ASSERT_EQ(code, 0);

  SenderCallback callback(host_);
  korva::KorvaCertProvider provider(std::make_shared<korva::ModuleContext>(
      std::make_shared<korva::CallbackSlot>(
          std::make_shared<korva::ModuleCallback>(&callback, kSender))));
  korva::IoResult<korva::CertificatePair> pair =
      provider.get_certificate("api.example.test", std::nullopt);
  ASSERT_TRUE(pair.ok()) << pair.error().message;
  const unsigned char* der = reinterpret_cast<const unsigned char*>(pair.value().cert_der.data());
  CertPtr leaf(d2i_X509(nullptr, &der, static_cast<long>(pair.value().cert_der.size())));
  ASSERT_TRUE(leaf);
  BIO* out = BIO_new_file(dir_.Sub("leaf.pem").c_str(), "w");
  PEM_write_bio_X509(out, leaf.get());
  BIO_free(out);
  const std::string verified = Openssl({"verify", "-CAfile", root.certpath(),
                                        "-verify_hostname", "api.example.test",
                                        dir_.Sub("leaf.pem")});
  EXPECT_NE(verified.find(": OK"), std::string::npos) << verified;
  const unsigned char* key = reinterpret_cast<const unsigned char*>(pair.value().key_der.data());
  KeyPtr leafKey(d2i_AutoPrivateKey(nullptr, &key, static_cast<long>(pair.value().key_der.size())));
  ASSERT_TRUE(leafKey);
  EXPECT_EQ(X509_check_private_key(leaf.get(), leafKey.get()), 1);
}

}  // namespace
