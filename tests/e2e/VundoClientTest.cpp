// The driver client library against vundoDrv as its own process: the
// staged daemon with the test's own run folder. The driver reports no
// process of its client's own tree, so the processes the test watches are
// started by a shell that runs before the daemon does (the daemon could
// otherwise learn of the shell's fork only after the client connected).
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/EventJournal.h"
#include "support/PipedChild.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "vundo_client/src/process.h"
#include "vundo_client/src/system.h"

namespace korva::vundo_client {
namespace {

class VundoClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "vundoDrv runs as root; run as root";
  }
  // Starts the daemon; false when it did not report its start.
  bool StartDaemon() {
    daemon_ = std::make_unique<PipedChild>(
        std::vector<std::string>{std::string(KORVA_STAGE_DIR) + "/vundoDrv"}, SIGTERM);
    return !daemon_->WaitForPrefix("vundoDrv: started").empty();
  }
  void TearDown() override {
    if (daemon_ && daemon_->pid() > 0) kill(daemon_->pid(), SIGTERM);
  }

  TempDir temp_;
  ScopedRuntimeFolders folders_{temp_.path()};
  std::unique_ptr<PipedChild> daemon_;
};

TEST_F(VundoClientTest, RulesAreAcceptedOnTheSystemPort) {
  ASSERT_TRUE(StartDaemon());
  auto connected = system::SystemPort::connect();
  ASSERT_TRUE(std::holds_alternative<system::SystemPort>(connected));
  system::SystemPort& port = std::get<system::SystemPort>(connected);
  const RedirectRule redirect = make_redirect_rule(0x0A010203, 443, 9011);
  const TagRule inject = make_inject_rule(0x0A010203, 443);
  const std::optional<PortError> redirected = system::send_redirect_rules(port, std::span(&redirect, 1));
  EXPECT_FALSE(redirected.has_value()) << redirected->debug_text();
  testing::internal::CaptureStderr();
  const std::optional<PortError> injected = system::send_inject_rules(port, std::span(&inject, 1));
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(injected.has_value()) << injected->debug_text();
  EXPECT_NE(lines.find("bytes_sent=2952 bytes_returned=0 error=None"), std::string::npos) << lines;
}

TEST_F(VundoClientTest, ProcessesStartedOnTheMachineReachTheCreateHandler) {
  PipedChild shell({"/bin/sh"});
  ASSERT_TRUE(StartDaemon());
  auto connected = process::ProcessPort::connect();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<process::ProcessPort>>(connected));
  std::unique_ptr<process::ProcessPort> port =
      std::get<std::unique_ptr<process::ProcessPort>>(std::move(connected));
  const auto second = process::ProcessPort::connect();
  ASSERT_TRUE(std::holds_alternative<PortError>(second));
  EXPECT_EQ(std::get<PortError>(second).code, HResultFromWin32(1236));

  std::mutex mutex;
  std::vector<ProcessCreateInfo> created;
  EventJournal journal;
  port->start(
      [&](const ProcessCreateInfo& info) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          created.push_back(info);
        }
        journal.Add(std::to_string(info.process_id));
        return ProcessCreateReply{};
      },
      [](uint32_t) {});

  ASSERT_TRUE(shell.WriteLine("/usr/bin/sleep 1000.31 & echo pid $!"));
  const std::string line = shell.WaitForPrefix("pid ");
  ASSERT_FALSE(line.empty());
  const uint32_t pid = static_cast<uint32_t>(std::stoul(line.substr(4)));
  EXPECT_TRUE(journal.WaitFor(std::to_string(pid)));
  kill(static_cast<pid_t>(pid), SIGKILL);
  port->stop();

  std::lock_guard<std::mutex> lock(mutex);
  bool found = false;
  for (const ProcessCreateInfo& info : created) {
    if (info.process_id != pid) continue;
    found = true;
    EXPECT_EQ(info.parent_process_id, static_cast<uint32_t>(shell.pid()));
    EXPECT_EQ(info.image_name, "/usr/bin/sleep");
    EXPECT_EQ(info.command_line, "/usr/bin/sleep 1000.31");
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace korva::vundo_client
