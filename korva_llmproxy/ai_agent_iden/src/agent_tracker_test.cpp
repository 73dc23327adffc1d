#include "ai_agent_iden/src/agent_tracker.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vex_client/src/lib/nac_auth_flags.h"

namespace korva::ai_agent_iden::agent_tracker {
namespace {

using Kind = IdentityKind::Kind;
using Tag = std::array<uint8_t, 6>;

// Names agent types from a table of file names and counts its questions.
class TableClassifier : public ProcessClassifier {
 public:
  explicit TableClassifier(std::map<std::string, std::string> types, int* asked)
      : types_(std::move(types)), asked_(asked) {}
  std::optional<std::string> agent_type(const std::string& executable,
                                        const std::string&) override {
    ++*asked_;
    const auto found = types_.find(executable.substr(executable.find_last_of('/') + 1));
    if (found == types_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, std::string> types_;
  int* asked_;
};

class AgentTrackerTest : public ::testing::Test {
 protected:
  AgentTrackerTest() {
    vex_client::set_nac_auth_flags(true, true, true);
    tracker_ = std::make_shared<AgentTracker>(std::make_unique<TableClassifier>(
        std::map<std::string, std::string>{{"codex", "verified"},
                                           {"aider", "unverified"},
                                           {"bot", "none"},
                                           {"quiet", "verified-no-id"}},
        &asked_));
    Callbacks callbacks;
    callbacks.identity = [](const std::string& type) {
      if (type == "verified" || type == "verified-no-id") return IdentityKind{Kind::kVerified, 0};
      if (type == "unverified") return IdentityKind{Kind::kUnverified, 0x0102};
      return IdentityKind{Kind::kNone, 0};
    };
    callbacks.active_agent = [this](const std::string& type) {
      std::lock_guard<std::mutex> lock(mutex_);
      notices_.push_back(type);
    };
    callbacks.type_id_lookup = [](const std::string& type) -> std::optional<uint16_t> {
      if (type == "verified") return 7;
      return std::nullopt;
    };
    tracker_->set_callbacks(callbacks);
    tracker_->set_inject_enabled(true);
  }
  ~AgentTrackerTest() override { vex_client::set_nac_auth_flags(true, true, true); }

  ProcessDecision Created(const std::string& name, uint64_t pid, uint64_t parent) {
    return tracker_->on_process_created({name, "/usr/bin/" + name, name + " --x", pid, parent});
  }
  std::vector<std::string> Notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(notices_);
    return taken;
  }

  int asked_ = 0;
  std::shared_ptr<AgentTracker> tracker_;
  std::mutex mutex_;
  std::vector<std::string> notices_;
};

void ExpectDefault(const ProcessDecision& decision) {
  EXPECT_EQ(decision.flags, 0u);
  EXPECT_EQ(decision.tag_length, 0u);
  EXPECT_EQ(decision.tag, Tag{});
}

TEST_F(AgentTrackerTest, RootsGetTheirRecordAndTag) {
  const ProcessDecision verified = Created("codex", 100, 1);
  EXPECT_EQ(verified.flags, 0x1Fu);
  EXPECT_EQ(verified.tag_length, 6u);
  EXPECT_EQ(verified.tag, (Tag{0x82, 0x44, 0x00, 0x02, 0x00, 0x07}));
  const ProcessDecision unverified = Created("aider", 200, 1);
  EXPECT_EQ(unverified.flags, 0x1Fu);
  EXPECT_EQ(unverified.tag, (Tag{0x82, 0x44, 0x00, 0x02, 0x01, 0x02}));
  const ProcessDecision no_id = Created("quiet", 300, 1);
  EXPECT_EQ(no_id.flags, 0x13u);
  EXPECT_EQ(no_id.tag_length, 0u);
  EXPECT_EQ(tracker_->agent_for_root_pid(100), "verified");
  EXPECT_EQ(tracker_->agent_for_root_pid(200), "unverified");
}

TEST_F(AgentTrackerTest, TaggingNeedsTheSwitchAndTheServersFlag) {
  vex_client::set_nac_auth_flags(true, false, true);
  const ProcessDecision flag_off = Created("codex", 100, 1);
  EXPECT_EQ(flag_off.flags, 0x13u);
  EXPECT_EQ(flag_off.tag_length, 0u);
  vex_client::set_nac_auth_flags(true, true, true);
  tracker_->set_inject_enabled(false);
  const ProcessDecision switch_off = Created("aider", 200, 1);
  EXPECT_EQ(switch_off.flags, 0x13u);
  EXPECT_EQ(switch_off.tag, Tag{});
}

TEST_F(AgentTrackerTest, UntrackedProcessesGetTheDefault) {
  ExpectDefault(Created("codex", 0, 1));
  ExpectDefault(Created("bash", 10, 1));
  ExpectDefault(Created("bot", 11, 1));  // identified, but no identity
  EXPECT_EQ(tracker_->agent_for_root_pid(11), std::nullopt);

  auto bare = std::make_shared<AgentTracker>(
      std::make_unique<TableClassifier>(std::map<std::string, std::string>{{"codex", "verified"}},
                                        &asked_));
  ExpectDefault(bare->on_process_created({"codex", "", "", 12, 1}));
  EXPECT_EQ(bare->agent_for_root_pid(12), std::nullopt);
  EXPECT_TRUE(Notices().empty());
}

TEST_F(AgentTrackerTest, ChildrenJoinTheirAgentWithoutQuestions) {
  Created("codex", 100, 1);
  Created("aider", 200, 1);
  Notices();
  const int asked_before = asked_;
  ExpectDefault(Created("codex", 101, 100));
  ExpectDefault(Created("sh", 102, 101));
  EXPECT_EQ(asked_, asked_before);
  EXPECT_EQ(Notices(), (std::vector<std::string>{"verified", "unverified", "verified",
                                                 "unverified"}));
  EXPECT_EQ(tracker_->agent_for_root_pid(101), std::nullopt);
}

TEST_F(AgentTrackerTest, EndsRemoveDescendantsAndEmptyAgents) {
  Created("codex", 100, 1);
  Created("sh", 101, 100);
  Created("sh", 102, 101);
  Notices();
  tracker_->on_process_terminated(999);  // not tracked: no notice
  EXPECT_TRUE(Notices().empty());
  tracker_->on_process_terminated(100);
  EXPECT_TRUE(Notices().empty());  // the agent is gone: nothing to announce
  // The children went with the root: a new child of theirs is asked about.
  const int asked_before = asked_;
  ExpectDefault(Created("bash", 103, 102));
  EXPECT_EQ(asked_, asked_before + 1);
  EXPECT_EQ(tracker_->agent_for_root_pid(100), "verified");
}

TEST_F(AgentTrackerTest, AnEndAnnouncesTheAgentsThatRemain) {
  Created("codex", 100, 1);
  Created("aider", 200, 1);
  Created("sh", 201, 200);
  Notices();
  tracker_->on_process_terminated(200);
  EXPECT_EQ(Notices(), (std::vector<std::string>{"verified"}));
  const int asked_before = asked_;
  ExpectDefault(Created("sh", 202, 201));  // 201 left with its root
  EXPECT_EQ(asked_, asked_before + 1);
}

TEST_F(AgentTrackerTest, AParentIdCycleEnds) {
  Created("codex", 100, 1);
  Created("sh", 101, 100);
  Created("sh", 100, 101);  // the root's id reused by a child of its child
  tracker_->on_process_terminated(101);
  ExpectDefault(Created("bash", 104, 100));
  EXPECT_EQ(tracker_->agent_for_root_pid(100), "verified");
}

TEST_F(AgentTrackerTest, StartOnceAndStopWithoutStart) {
  tracker_->stop();
  tracker_->start(std::chrono::seconds(3600));
  tracker_->start(std::chrono::seconds(3600));
  tracker_->stop();
  tracker_->stop();
}

}  // namespace
}  // namespace korva::ai_agent_iden::agent_tracker
