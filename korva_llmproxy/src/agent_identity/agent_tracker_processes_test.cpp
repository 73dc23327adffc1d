// The agent tracker with the test agent-monitor library and real
// processes: create records are built from /proc, as the driver's would be.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "agent_identity/watchkin.h"
#include "ai_agent_iden/src/agent_tracker.h"
#include "platform/ProcessInformation.h"
#include "support/ChildRun.h"
#include "support/Eventually.h"
#include "support/FileFixtures.h"
#include "support/TempDir.h"

namespace korva::ai_agent_iden::agent_tracker {
namespace {

ProcessStart StartOf(uint32_t pid) {
  ProcessStart start;
  const auto process = ProcessInformation::OpenOnRealRoot(pid);
  if (!process) return start;
  start.process_id = pid;
  start.image_name = process->ImagePath().value_or("");
  start.file_name = std::filesystem::path(start.image_name).filename();
  for (const std::string& argument : process->Arguments().value_or(std::vector<std::string>{})) {
    start.command_line += (start.command_line.empty() ? "" : " ") + argument;
  }
  if (const auto stat = process->ReadStat()) start.parent_process_id = stat->parent;
  return start;
}

// The first process whose parent is `parent`.
uint32_t ChildOf(uint32_t parent) {
  for (uint32_t pid : ProcessInformation::AllIds().value_or(std::vector<uint32_t>{})) {
    const auto process = ProcessInformation::OpenOnRealRoot(pid);
    const auto stat = process ? process->ReadStat() : std::nullopt;
    if (stat && stat->parent == parent) return pid;
  }
  return 0;
}

class AgentTrackerProcessesTest : public ::testing::Test {
 protected:
  std::shared_ptr<AgentTracker> Tracker() {
    const std::string shell = std::filesystem::canonical("/bin/sh").filename();
    WriteFileBytes(temp_.Sub("rules.txt"), "shell-agent\t" + shell + "\nstay\tstayer\n");
    auto loaded = watchkin::load(KORVA_TEST_WATCHKIN);
    EXPECT_TRUE(std::holds_alternative<watchkin::WatchkinLibrary>(loaded));
    auto made = watchkin::create(std::get<watchkin::WatchkinLibrary>(std::move(loaded)),
                                 temp_.Sub("rules.txt"));
    EXPECT_TRUE(made.has_value());
    auto tracker =
        std::make_shared<AgentTracker>(std::make_unique<watchkin::Watchkin>(std::move(*made)));
    Callbacks callbacks;
    callbacks.identity = [](const std::string&) { return IdentityKind{IdentityKind::Kind::kVerified, 0}; };
    callbacks.active_agent = [this](const std::string& type) {
      std::lock_guard<std::mutex> lock(mutex_);
      notices_.push_back(type);
    };
    tracker->set_callbacks(callbacks);
    return tracker;
  }
  std::string LastNotice() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_.empty() ? "" : notices_.back();
  }

  TempDir temp_;
  std::mutex mutex_;
  std::vector<std::string> notices_;
};

TEST_F(AgentTrackerProcessesTest, ATreeIsTrackedUntilItsProcessesAreGone) {
  std::shared_ptr<AgentTracker> tracker = Tracker();
  // An agent that stays: pid 1, first in the table, announced first.
  ASSERT_EQ(tracker->on_process_created({"stayer", "", "", 1, 0}).flags, 0x13u);

  ChildRun tree({"/bin/sh", "-c", "/usr/bin/sleep 1000.41 & wait"});
  const uint32_t root = static_cast<uint32_t>(tree.child()->pid());
  uint32_t child = 0;
  ASSERT_TRUE(Eventually([&] { return (child = ChildOf(root)) != 0; }));
  ASSERT_TRUE(Eventually([&] { return StartOf(child).file_name == "sleep"; }));
  EXPECT_EQ(tracker->on_process_created(StartOf(root)).flags, 0x13u);
  EXPECT_EQ(tracker->on_process_created(StartOf(child)).flags, 0u);
  EXPECT_EQ(tracker->agent_for_root_pid(root), "shell-agent");
  EXPECT_EQ(LastNotice(), "shell-agent");

  tracker->start(std::chrono::milliseconds(20));
  kill(static_cast<pid_t>(child), SIGKILL);
  kill(static_cast<pid_t>(root), SIGKILL);
  tree.child()->Wait(10000);
  // The prune that finds both gone announces the agent that stays, alone.
  EXPECT_TRUE(Eventually([&] { return LastNotice() == "stay"; }));
  tracker->stop();
}

TEST_F(AgentTrackerProcessesTest, ATrackerReleasedOnItsHousekeepingThreadEnds) {
  std::shared_ptr<AgentTracker> tracker = Tracker();
  std::weak_ptr<AgentTracker> watched = tracker;
  tracker->start(std::chrono::milliseconds(1));
  tracker.reset();  // the housekeeping thread may now hold the last reference
  EXPECT_TRUE(Eventually([&] { return watched.expired(); }));
}

}  // namespace
}  // namespace korva::ai_agent_iden::agent_tracker
