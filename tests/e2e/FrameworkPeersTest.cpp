// korva_framework's master with recorder modules, its product processes and
// IPC peer processes (tests/fixtures/IpcPeer.cpp) that stand in for other
// framework processes, honest or not: how commands travel between processes
// and what the master takes from whom.
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace
