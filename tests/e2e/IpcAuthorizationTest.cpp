// The staged product as `make run` starts it (the shipped policy, the AI-
// traffic module, the example product with its root slave "example1"),
// and IPC peer processes (tests/fixtures/IpcPeer.cpp) that a desktop user
// in the program group runs: the user `nobody` with a throwaway group that
// reads the IPC key material, as the package's group does. What each kind
// of client may send through the master, message by message; above all,
// such a user gets no key, cannot switch inspection off and reaches no
// root module and no other user's ui.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korva_cert_manager.pb.h"
#include "platform/UserToken.h"
#include "support/FileFixtures.h"
#include "support/NetworkNamespace.h"
#include "support/PipedChild.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPolicy = 1;
constexpr int kCommand = 2;
constexpr int kEvent = 3;
// The root CA the certificate manager makes for the proxy.
constexpr char kRootCaName[] = "Tavix Razerera MITMProxy CA";

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "hex:";
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

std::string RootKeyQuery() {
  CertManagerPB::LocalPKCS12QueryRequest request;
  request.set_cn(kRootCaName);
  request.set_allusers(true);
  return Hex(request.SerializeAsString());
}

std::string LeafRequest() {
  CertManagerPB::GenerateSignedCertRequest request;
  request.set_cn("bank.example");
  return Hex(request.SerializeAsString());
}

// A policy for the certificate manager that lets `client_id` read keys and
// issue leaves; a single word, as the peer takes it.
std::string SelfAllowingPolicy(const std::string& client_id) {
  return R"({"command_senders":{"CORE_CMD_QUERY_LOCAL_PKCS12":[")" + client_id +
         R"("],"CORE_CMD_GENERATE_SIGNED_CERT":[")" + client_id + R"("]}})";
}

bool Listens(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

// A group id no account database entry names.
gid_t ThrowawayGroup() {
  gid_t gid = 61000 + static_cast<gid_t>(getpid() % 1000);
  while (getgrgid(gid) != nullptr) ++gid;
  return gid;
}

// The IPC folder as the package leaves it for its group: folders 0750,
// files 0640, group `gid`; the folders above it may be passed through.
void GiveKeyMaterialTo(const fs::path& ipc, gid_t gid) {
  for (fs::path folder = ipc.parent_path(); folder != folder.root_path();
       folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
  }
  ASSERT_EQ(chown(ipc.c_str(), 0, gid), 0);
  ASSERT_EQ(chmod(ipc.c_str(), 0750), 0);
  for (const auto& entry : fs::recursive_directory_iterator(ipc)) {
    ASSERT_EQ(chown(entry.path().c_str(), 0, gid), 0);
    ASSERT_EQ(chmod(entry.path().c_str(), entry.is_directory() ? 0750 : 0640), 0);
  }
}

class IpcAuthorizationTest : public testing::Test {
 protected:
  void SetUp() override {
    nobody_ = UserToken::ForName("nobody");
    ASSERT_TRUE(nobody_.has_value());
    group_ = ThrowawayGroup();
  }

  // Starts the staged product; `body` runs while it serves.
  void WithProduct(const std::function<void()>& body) {
    ASSERT_TRUE(RunInNetworkNamespace([&] {
      StagedFramework stage(dir_.Sub("stage"), true);
      stage_ = &stage;
      ScopedEnv no_folder("KORVA_TRUST_ANCHOR_DIR", "");
      ScopedEnv no_updater("KORVA_TRUST_UPDATE_COMMAND", "");
      master_ =
          std::make_unique<PipedChild>(std::vector<std::string>{KORVA_STAGED_RUN, stage.Path(".")});
      ASSERT_TRUE(master_->started());
      ASSERT_NE(master_->WaitForText("[CertManagerModule] root CA \""), "") << master_->Output();
      ASSERT_NE(master_->WaitForText("Client example1 connected"), "") << master_->Output();
      const std::string started = master_->WaitForText("Proxy server started on port ");
      ASSERT_NE(started, "") << master_->Output();
      proxy_port_ = std::stoi(started.substr(started.find("started on port ") + 16));
      ASSERT_NE(master_->WaitForText("Dashboard server started on port 8081"), "")
          << master_->Output();
      GiveKeyMaterialTo(stage.Path("ipc"), group_);
      body();
      ASSERT_EQ(kill(master_->pid(), SIGINT), 0);
      EXPECT_EQ(master_->WaitForExit(), 0) << master_->Output();
      peers_.clear();
      master_.reset();
      stage_ = nullptr;
    }));
  }

  // A peer of `client_id` run by nobody in the throwaway group; null when it
  // did not connect.
  PipedChild* UserPeer(const std::string& client_id) {
    return Peer(client_id, {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody_->uid),
                            "--regid=" + std::to_string(nobody_->gid),
                            "--groups=" + std::to_string(group_)});
  }
  // A peer of `client_id` run by root.
  PipedChild* RootPeer(const std::string& client_id) { return Peer(client_id, {}); }

  // Sends one message; true when the peer reported it sent.
  static bool Send(PipedChild& peer, int type, const std::string& source,
                   const std::string& target, const std::string& name,
                   const std::string& content, const std::string& uid) {
    const size_t mark = peer.LineCount();
    peer.WriteLine("sendas " + std::to_string(type) + " " + source + " " +
                   (target.empty() ? "-" : target) + " " + name + " " + content + " " + uid);
    return peer.WaitForPrefix("sent", mark) == "sent 1";
  }

  // The master's warning for a refused message of `client_id`.
  std::string WaitForRefusal(const std::string& name, int type, const std::string& target,
                             const std::string& client_id, uid_t uid) {
    return master_->WaitForText("Refused msg(" + name + ") type(" + std::to_string(type) +
                                ") to target(" + target + ") from client(" + client_id +
                                ") uid(" + std::to_string(uid) + ")");
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  std::optional<UserToken> nobody_;
  gid_t group_ = 0;
  std::unique_ptr<PipedChild> master_;
  StagedFramework* stage_ = nullptr;
  std::vector<std::unique_ptr<PipedChild>> peers_;
  int proxy_port_ = 0;

 private:
  PipedChild* Peer(const std::string& client_id, std::vector<std::string> argv) {
    for (const std::string& word :
         {std::string(KORVA_IPC_PEER), std::string("client"), stage_->Path("ipc"), client_id}) {
      argv.push_back(word);
    }
    peers_.push_back(std::make_unique<PipedChild>(argv));
    if (master_->WaitForText("Client " + client_id + " connected") == "") {
      ADD_FAILURE() << client_id << " did not connect\n" << master_->Output();
      return nullptr;
    }
    return peers_.back().get();
  }
};

TEST_F(IpcAuthorizationTest, AGroupMemberGetsNoKeySwitchesNothingOffAndReachesNoOneElse) {
  KORVA_REQUIRE_ROOT("IPC clients of another user and the proxy's ports in a namespace");
  WithProduct([&] {
    // Another user's ui (root's), and a root product process that can
    // still reach it.
    PipedChild* victim = RootPeer("korva_ui_root");
    PipedChild* witness = RootPeer("e2e_witness");
    ASSERT_TRUE(victim && witness);

    struct Row {
      const char* client;  // "launcher" or "ui"
      int type;
      const char* target;
      const char* name;
      std::string content;
      bool allowed;
    };
    const std::vector<Row> rows = {
        {"launcher", kPolicy, "certs", "certs", SelfAllowingPolicy("cmd_launcher_nobody_0."), false},
        {"launcher", kCommand, "", "CORE_CMD_QUERY_LOCAL_PKCS12", RootKeyQuery(), false},
        {"launcher", kCommand, "", "CORE_CMD_GENERATE_SIGNED_CERT", LeafRequest(), false},
        {"launcher", kEvent, "llmproxy", "PROXY_DISABLE", "-", false},
        {"launcher", kEvent, "llmproxy", "FEATURE_OFF", "-", false},
        {"launcher", kCommand, "example1.pinger", "EXAMPLE_CMD_HELLO", "hello", false},
        {"launcher", kEvent, "korva_ui_root.ui", "KORVA_UI_SHOW_ALERT_INFO_EVENT", "x", false},
        {"launcher", kCommand, "", "CORE_CMD_QUERY_SETTING", "-", false},
        {"launcher", kCommand, "", "FRAMEWORK_CMD_SHOW_UI", "root", false},
        {"launcher", kCommand, "", "FRAMEWORK_CMD_SHOW_UI", "nobody", true},
        {"ui", kPolicy, "certs", "certs", SelfAllowingPolicy("korva_ui_nobody_10.ui"), false},
        {"ui", kCommand, "", "CORE_CMD_QUERY_LOCAL_PKCS12", RootKeyQuery(), false},
        {"ui", kCommand, "certs", "CORE_CMD_GENERATE_SIGNED_CERT", LeafRequest(), false},
        {"ui", kEvent, "llmproxy", "PROXY_DISABLE", "-", false},
        {"ui", kEvent, "", "FEATURE_OFF", "-", false},
        {"ui", kCommand, "", "EXAMPLE_CMD_HELLO", "hello", false},
        {"ui", kCommand, "example1.pinger", "EXAMPLE_CMD_HELLO", "hello", false},
        {"ui", kEvent, "korva_ui_root.ui", "KORVA_UI_SHOW_ALERT_INFO_EVENT", "x", false},
        {"ui", kEvent, "", "KORVA_UI_SHOW_ALERT_INFO_EVENT", "x", false},
        {"ui", kEvent, "", "FRAMEWORK_EVT_PROCESS_DISCONNECTED", "example1", false},
        {"ui", kCommand, "", "FRAMEWORK_CMD_SHOW_UI", "root", false},
        {"ui", kCommand, "", "CORE_CMD_QUERY_SETTING", "-", true},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      const bool ui = std::string(row.client) == "ui";
      // A client of its own per row: each refusal is warned for its client.
      const std::string id =
          (ui ? "korva_ui_nobody_" : "cmd_launcher_nobody_") + std::to_string(i);
      // The launcher speaks for itself as a whole, as it does.
      const std::string source = ui ? id + ".ui" : id + ".";
      SCOPED_TRACE(id + " " + row.name + " to '" + row.target + "'");
      PipedChild* peer = UserPeer(id);
      ASSERT_NE(peer, nullptr);
      const size_t mark = peer->LineCount();
      ASSERT_TRUE(Send(*peer, row.type, source, row.target, row.name, row.content, "u-" + id));
      if (row.allowed) {
        // Answered by the module the routing names.
        EXPECT_NE(peer->WaitForText(std::string(" ") + row.name + " ", mark), "")
            << peer->Output() << master_->Output();
      } else {
        EXPECT_NE(WaitForRefusal(row.name, row.type, row.target, id, nobody_->uid), "")
            << master_->Output();
      }
    }

    // The settings manager serves the ui its own and the shared settings,
    // never the certificate manager's record of the trust it installed.
    PipedChild* reader = UserPeer("korva_ui_nobody_settings");
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(Send(*reader, kCommand, "korva_ui_nobody_settings.ui", "",
                     "CORE_CMD_QUERY_SETTING", "cert_settings::*global*", "u-settings"));
    EXPECT_NE(master_->WaitForText("SettingsManager refused to query setting "
                                   "cert_settings::*global* for korva_ui_nobody_settings.ui"),
              "")
        << master_->Output();

    // The proxy and its dashboard still serve; the slave got no hello from
    // the user; the root ui got nothing from the user, while a root product
    // process still reaches it.
    EXPECT_TRUE(Listens(proxy_port_));
    EXPECT_TRUE(Listens(8081));
    EXPECT_EQ(master_->FindText("Disable command received"), std::string::npos);
    EXPECT_EQ(master_->FindText("msg(EXAMPLE_CMD_HELLO) source(cmd_launcher_nobody"),
              std::string::npos);
    EXPECT_EQ(master_->FindText("msg(EXAMPLE_CMD_HELLO) source(korva_ui_nobody"),
              std::string::npos);
    ASSERT_TRUE(Send(*witness, kEvent, "e2e_witness.m", "korva_ui_root.ui",
                     "KORVA_UI_SHOW_ALERT_INFO_EVENT", "from-root", "-"));
    EXPECT_NE(victim->WaitForText("KORVA_UI_SHOW_ALERT_INFO_EVENT from-root"), "")
        << victim->Output();
    EXPECT_EQ(victim->FindText("KORVA_UI_SHOW_ALERT_INFO_EVENT x"), std::string::npos)
        << victim->Output();
  });
}

TEST_F(IpcAuthorizationTest, TheKeyTheftChainEndsAtItsFirstStep) {
  KORVA_REQUIRE_ROOT("IPC clients of another user and the proxy's ports in a namespace");
  WithProduct([&] {
    const std::string id = "cmd_launcher_nobody_thief";
    const std::string source = id + ".";
    PipedChild* thief = UserPeer(id);
    ASSERT_NE(thief, nullptr);
    // Its own id into the certificate manager's allow-lists, then the root
    // CA's key and a leaf for a bank under the machine-trusted CA.
    ASSERT_TRUE(Send(*thief, kPolicy, source, "certs", "certs", SelfAllowingPolicy(source), "-"));
    ASSERT_TRUE(Send(*thief, kCommand, source, "certs", "CORE_CMD_QUERY_LOCAL_PKCS12",
                     RootKeyQuery(), "k-key"));
    ASSERT_TRUE(Send(*thief, kCommand, source, "certs", "CORE_CMD_GENERATE_SIGNED_CERT",
                     LeafRequest(), "k-leaf"));
    EXPECT_NE(WaitForRefusal("certs", kPolicy, "certs", id, nobody_->uid), "")
        << master_->Output();
    EXPECT_NE(WaitForRefusal("CORE_CMD_QUERY_LOCAL_PKCS12", kCommand, "certs", id, nobody_->uid),
              "")
        << master_->Output();
    // The one thing a launcher does still works, after the rest was judged.
    const size_t mark = thief->LineCount();
    ASSERT_TRUE(Send(*thief, kCommand, source, "", "FRAMEWORK_CMD_SHOW_UI", "nobody", "k-ui"));
    EXPECT_NE(thief->WaitForText(" FRAMEWORK_CMD_SHOW_UI ", mark), "")
        << thief->Output() << master_->Output();
    EXPECT_EQ(master_->FindText("query pkcs12 by cn="), std::string::npos) << master_->Output();
    EXPECT_EQ(master_->FindText("refused CORE_CMD_GENERATE_SIGNED_CERT from " + id),
              std::string::npos);
    EXPECT_EQ(thief->FindText("k-key"), std::string::npos) << thief->Output();
    EXPECT_EQ(thief->FindText("k-leaf"), std::string::npos) << thief->Output();
  });
}

}  // namespace
