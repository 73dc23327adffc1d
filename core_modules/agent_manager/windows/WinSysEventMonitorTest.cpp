#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/ConsoleControl.h"
#include "support/LogCapture.h"
#include "support/RecordingHostCallback.h"
#include "windows/WinSysEventMonitor.h"

namespace korva::agent_manager_module {
namespace {

constexpr char kThreadStarts[] = "[CommSystemEvent] Monitor thread starts.";

class WinSysEventMonitorTest : public testing::Test {
 protected:
  LogCapture log_;
  RecordingHostCallback host_;
  WinSysEventMonitor monitor_{SessionProvider(std::vector<Session>{})};
};

TEST_F(WinSysEventMonitorTest, StopOfAMonitorNeverStartedDoesNothing) {
  monitor_.Stop();
  EXPECT_FALSE(log_.Has(KORVA_LOG_INFO, "[CommSystemEvent] Begin to stop."));
}

TEST_F(WinSysEventMonitorTest, OneThreadPublishesUntilStopped) {
  monitor_.SetCallback(&host_);
  monitor_.Start();
  monitor_.Start();
  // The thread has registered the session monitor once it logs its start.
  for (int i = 0; i < 9000 && !log_.Has(KORVA_LOG_INFO, kThreadStarts); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(log_.Has(KORVA_LOG_INFO, kThreadStarts));
  EXPECT_TRUE(ConsoleControl::Raise(CTRL_SHUTDOWN_EVENT));
  EXPECT_EQ(host_.Events().size(), 1u);

  monitor_.Stop();
  EXPECT_EQ(log_.Count(KORVA_LOG_INFO, kThreadStarts), 1u);
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "[CommSystemEvent] Monitor thread stopped."));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "[CommSystemEvent] Stopped successfully."));
  EXPECT_FALSE(ConsoleControl::Raise(CTRL_SHUTDOWN_EVENT));
  EXPECT_EQ(host_.Events().size(), 1u);
}

}  // namespace
}  // namespace korva::agent_manager_module
