// korva_framework's master with recorder modules, its product processes and
// IPC peer processes (tests/fixtures/IpcPeer.cpp) that stand in for other
// framework processes, honest or not: how commands travel between processes
// and what the master takes from whom.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserToken.h"
#include "support/FileFixtures.h"
#include "support/PipedChild.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"

namespace {

class FrameworkPeersTest : public testing::Test {
 protected:
  // The master's policy: the recorder module "m" and `routes`; the
  // products are enabled in `load_order`.
  void Configure(const std::string& routes, const std::vector<std::string>& load_order) {
    recorder_.WritePolicy(R"({"service": {"name": "KorvaFramework"},
        "ipc": {"conf_location": "ipc", "default_port": 0, "default_port_range": 1},
        "modules": [)" + recorder_.Module("m", "recorder", R"(, "answer": {"data": "by-m"})") +
                          R"(], "routing": )" + routes + "}");
    std::string ids;
    for (const std::string& id : load_order) ids += (ids.empty() ? "\"" : ", \"") + id + "\"";
    stage_.Write("products/settings.json",
                 "{\"base\": [" + ids + "], \"load_order\": [" + ids + "]}");
  }

  void StartMaster() {
    master_ = std::make_unique<PipedChild>(stage_.Command({"debug"}));
    ASSERT_TRUE(master_->started());
    ASSERT_NE(master_->WaitForText("IPC Server listening on"), "") << master_->Output();
  }

  // An IPC peer process that connects as `client_id`.
  std::unique_ptr<PipedChild> StartPeer(const std::string& client_id) {
    auto peer = std::make_unique<PipedChild>(
        std::vector<std::string>{KORVA_IPC_PEER, "client", stage_.Path("ipc"), client_id});
    EXPECT_NE(master_->WaitForText("Client " + client_id + " connected"), "")
        << master_->Output();
    // The master knows the process at the other end.
    EXPECT_NE(master_->FindText("client id(" + client_id + ") taken by a peer of uid(" +
                                std::to_string(geteuid()) + ") pid(" +
                                std::to_string(peer->pid()) + ")"),
              std::string::npos)
        << master_->Output();
    return peer;
  }

  // `line` written to `peer`; true when it reported the message sent.
  static bool Send(PipedChild& peer, const std::string& line) {
    const size_t mark = peer.LineCount();
    peer.WriteLine(line);
    return peer.WaitForPrefix("sent", mark) == "sent 1";
  }

  size_t JournalCount(const std::string& line) const {
    const std::vector<std::string> lines = recorder_.Journal();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  std::unique_ptr<PipedChild> master_;
  // After the master: a failed test leaves no process of the stage behind.
  StagedFramework stage_{dir_.path()};
  RecorderFolder recorder_{dir_};
};

TEST_F(FrameworkPeersTest, CommandsWhoseRoutesDisagreeAreDeliveredOrAnsweredOnce) {
  // The framework sends C to the master's module, its product to the
  // product process; product b, loaded last, sends D to that process while
  // the product itself sends D to the master.
  Configure(R"({"commands": [{"command": "C", "destination": "m"}]})", {"a", "b"});
  recorder_.AddProduct("a", R"({"product": {"id": "a"}, "modules": [)" +
                                recorder_.Module("3.x", "recorder",
                                                 R"(, "answer": {"data": "by-x"})") +
                                R"(], "processes": [{"id": "3"}],
      "routing": {"commands": [{"command": "C", "destination": "3.x"},
                               {"command": "D", "destination": "m"}]}})");
  recorder_.AddProduct("b", R"({"product": {"id": "b"},
      "routing": {"commands": [{"command": "D", "destination": "3.x"}]}})");
  StartMaster();
  ASSERT_NE(master_->WaitForText("Client 3 connected"), "") << master_->Output();
  std::unique_ptr<PipedChild> peer = StartPeer("c1");

  ASSERT_TRUE(Send(*peer, "sendas 2 c1.p - C data u-1"));
  EXPECT_NE(peer->WaitForText("u-1 0 C by-x"), "") << peer->Output() << master_->Output();
  ASSERT_TRUE(Send(*peer, "sendas 2 c1.p - D data u-2"));
  EXPECT_NE(peer->WaitForText("u-2 4 D -"), "") << peer->Output() << master_->Output();

  EXPECT_EQ(JournalCount("OnCommand 3.x c1.p C u-1 data"), 1u) << recorder_.Dump();
  EXPECT_EQ(recorder_.Calls("OnCommand").size(), 1u) << recorder_.Dump();
}

// Product a: the process 3 with the module 3.x, which serves C.
void AddProductA(const RecorderFolder& recorder) {
  recorder.AddProduct("a", R"({"product": {"id": "a"}, "modules": [)" +
                               recorder.Module("3.x", "recorder",
                                               R"(, "answer": {"data": "by-x"})") +
                               R"(], "processes": [{"id": "3"}],
      "routing": {"commands": [{"command": "C", "destination": "3.x"}]}})");
}

TEST_F(FrameworkPeersTest, AClientSpeaksOnlyForItselfAndOrdersNoProcess) {
  Configure(R"({"commands": [{"command": "M", "destination": "m"}]})", {"a"});
  AddProductA(recorder_);
  StartMaster();
  ASSERT_NE(master_->WaitForText("Client 3 connected"), "") << master_->Output();
  std::unique_ptr<PipedChild> intruder = StartPeer("intruder");

  // Another client's or a module's name as the source, and orders to a
  // process under its own name: each is dropped with a warning.
  ASSERT_TRUE(Send(*intruder, "sendas 3 m 3. KORVA_COMMAND_EXIT - -"));
  ASSERT_TRUE(Send(*intruder, "sendas 3 intruder.x 3. KORVA_COMMAND_EXIT - -"));
  ASSERT_TRUE(Send(*intruder, "sendas 2 intruder.x 3.x FRAMEWORK_CMD_PROCESS_EXIT - -"));
  ASSERT_TRUE(Send(*intruder, "sendas 2 3.x - M forged u-1"));
  ASSERT_TRUE(Send(*intruder, "sendas 2 intruder.x - M own u-2"));
  EXPECT_NE(intruder->WaitForText("u-2 0 M by-m"), "") << intruder->Output() << master_->Output();
  // The master logs each drop before it answers the next message, but its
  // output reaches this test through a reader of its own: wait for the lines.
  EXPECT_NE(master_->WaitForText("msg(KORVA_COMMAND_EXIT) with source(m) from client(intruder) "
                                 "dropped"),
            "")
      << master_->Output();
  EXPECT_NE(master_->WaitForText("msg(M) with source(3.x) from client(intruder) dropped"), "")
      << master_->Output();
  EXPECT_EQ(recorder_.Calls("OnCommand"), std::vector<std::string>{"m intruder.x M u-2 own"})
      << recorder_.Dump();

  // The product process still runs and serves; its id cannot be taken.
  ASSERT_TRUE(Send(*intruder, "sendas 2 intruder.x - C data u-3"));
  EXPECT_NE(intruder->WaitForText("u-3 0 C by-x"), "") << intruder->Output() << master_->Output();
  EXPECT_EQ(master_->FindText("Korva slave process exiting"), std::string::npos);
  PipedChild twin({KORVA_IPC_PEER, "client", stage_.Path("ipc"), "3"});
  EXPECT_NE(master_->WaitForText("Module(3) has connected, reject"), "") << master_->Output();

  ASSERT_EQ(kill(master_->pid(), SIGINT), 0);
  EXPECT_EQ(master_->WaitForExit(), 0) << master_->Output();
  EXPECT_NE(master_->WaitForText("Korva slave process exiting"), "");
}

// Lets user `uid` reach the IPC folder's key material, as a member of the
// program group can.
void OpenKeyMaterialTo(const std::string& root) {
  namespace fs = std::filesystem;
  for (fs::path folder = fs::path(root) / "ipc"; folder != folder.root_path();
       folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
  }
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(root) / "ipc")) {
    fs::permissions(entry, fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
  }
}

TEST_F(FrameworkPeersTest, ProcessIdsNeedRootAndUiIdsTheirUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  const std::optional<UserToken> nobody = UserToken::ForName("nobody");
  ASSERT_TRUE(nobody.has_value());
  Configure(R"({"commands": []})", {});
  StartMaster();
  OpenKeyMaterialTo(dir_.path());
  const std::string uid = std::to_string(nobody->uid);
  auto as_nobody = [&](const std::string& client_id) {
    return std::make_unique<PipedChild>(std::vector<std::string>{
        "/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + std::to_string(nobody->gid),
        "--clear-groups", KORVA_IPC_PEER, "client", stage_.Path("ipc"), client_id});
  };

  std::unique_ptr<PipedChild> product = as_nobody("example1");
  std::unique_ptr<PipedChild> ui = as_nobody("korva_ui_root");
  // setpriv runs the peer in its own process.
  EXPECT_NE(master_->WaitForText("client id(example1) refused to a peer of uid(" + uid + ") pid(" +
                                 std::to_string(product->pid()) + ")"),
            "")
      << master_->Output();
  EXPECT_NE(master_->WaitForText("client id(korva_ui_root) refused to a peer of uid(" + uid +
                                 ") pid(" + std::to_string(ui->pid()) + ")"),
            "");
  std::unique_ptr<PipedChild> own_ui = as_nobody("korva_ui_nobody_1");
  std::unique_ptr<PipedChild> launcher = as_nobody("cmd_launcher_nobody_1");
  EXPECT_NE(master_->WaitForText("Client korva_ui_nobody_1 connected"), "") << master_->Output();
  EXPECT_NE(master_->WaitForText("Client cmd_launcher_nobody_1 connected"), "");
  EXPECT_EQ(master_->FindText("Client example1 connected"), std::string::npos);
  EXPECT_EQ(master_->FindText("Client korva_ui_root connected"), std::string::npos);
}

TEST_F(FrameworkPeersTest, AClientThatReadsNothingHoldsUpNoOther) {
  Configure(R"({"commands": [{"command": "PING", "destination": "c2.y"}]})", {});
  StartMaster();
  std::unique_ptr<PipedChild> c1 = StartPeer("c1");
  std::unique_ptr<PipedChild> c2 = StartPeer("c2");
  std::unique_ptr<PipedChild> stalled = StartPeer("c3");
  ASSERT_EQ(kill(stalled->pid(), SIGSTOP), 0);

  // More than the connection to c3 can hold, while c3 reads nothing.
  ASSERT_TRUE(Send(*c1, "flood c1.p c3.q BULK 48 1048576"));
  for (int i = 0; i < 3; ++i) {
    const std::string uid = "u-" + std::to_string(i);
    ASSERT_TRUE(Send(*c1, "sendas 2 c1.p - PING - " + uid));
    EXPECT_NE(c1->WaitForText("c1.p " + uid + " 0 re-PING -"), "") << master_->Output();
  }
  // The exchange went on while c3's connection lived; then the master let
  // c3 go.
  ASSERT_NE(master_->WaitForText("write to module:c1 success, msgId re-PING"), "");
  const size_t answered = master_->FindText("write to module:c1 success, msgId re-PING");
  ASSERT_NE(master_->WaitForText("IpcServer Connection exiting: moduleID(c3)"), "")
      << master_->Output();
  EXPECT_LT(answered, master_->FindText("IpcServer Connection exiting: moduleID(c3)"));

  ASSERT_EQ(kill(master_->pid(), SIGINT), 0);
  EXPECT_EQ(master_->WaitForExit(), 0) << master_->Output();
  kill(stalled->pid(), SIGKILL);
}

}  // namespace
