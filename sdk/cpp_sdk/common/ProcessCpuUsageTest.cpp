#include "common/ProcessCpuUsage.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/StringOperation.h"
#include "support/LogCapture.h"
#include "support/RunningChild.h"

namespace {

constexpr uint32_t kNoSuchPid = 0x7FFFFFF0;

TEST(ProcessCpuUsageTest, ABusyChildUsesAShareOfTheProcessors) {
  RunningChild spinner(KORVA_TEST_CHILD, {"spin"});
  ASSERT_TRUE(spinner.ready());
  ProcessCpuUsage usage;
  ASSERT_TRUE(usage.Init(spinner.pid()));
  // Readings within one clock tick are refused with 0.0; sample until one
  // covers some time.
  double share = 0.0;
  for (int i = 0; i < 200 && share <= 0.0; ++i) {
    usleep(20000);
    share = usage.GetCurrentCpuUsageByFloat();
  }
  EXPECT_GT(share, 0.0);
  EXPECT_LE(share, 100.5);
  usleep(20000);
  EXPECT_TRUE(StringOperation::RegexMatch(usage.GetCurrentCpuUsage(), R"(\d+\.\d\d)"));
}

TEST(ProcessCpuUsageTest, WithoutAProcessThereIsNoReading) {
  LogCapture log;
  ProcessCpuUsage usage;
  EXPECT_EQ(usage.GetCurrentCpuUsage(), "");
  EXPECT_FALSE(usage.Init(kNoSuchPid));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "processCpuUsage OpenProcess fail pid is " +
                                          std::to_string(kNoSuchPid) + ", err=87."));
  EXPECT_EQ(usage.GetCurrentCpuUsage(), "");
  EXPECT_EQ(usage.GetCurrentCpuUsageByFloat(), 0.0);
}

TEST(ProcessCpuUsageTest, SwitchingProcesses) {
  ProcessCpuUsage usage;
  const uint32_t self = static_cast<uint32_t>(getpid());
  ASSERT_TRUE(usage.Init(self));
  usage.ReNewProcessMsg(self);  // the same id: nothing changes
  EXPECT_FALSE(usage.GetCurrentCpuUsage().empty());

  // A failed switch leaves no process but keeps the old id, so asking for
  // that id again changes nothing; another id does.
  usage.ReNewProcessMsg(kNoSuchPid);
  EXPECT_EQ(usage.GetCurrentCpuUsage(), "");
  RunningChild child(KORVA_TEST_CHILD, {"wait"});
  ASSERT_TRUE(child.ready());
  usage.ReNewProcessMsg(child.pid());
  EXPECT_FALSE(usage.GetCurrentCpuUsage().empty());
}

}  // namespace
