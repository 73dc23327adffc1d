#include "sys_collector/HostSystemInfoCollector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << content;
}

// The system on the second partition of the first of two disks.
struct Machine {
  Machine() : root("KORVA_SYSTEM_ROOT", tmp.path()) {
    Write(tmp.Sub("proc/self/mountinfo"), "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
    Write(tmp.Sub("sys/block/sda/dev"), "8:0\n");
    Write(tmp.Sub("sys/block/sda/device/serial"), " SER-A \n");
    Write(tmp.Sub("sys/block/sda/sda2/dev"), "8:2\n");
    Write(tmp.Sub("sys/block/sda/sda2/partition"), "2\n");
    Write(tmp.Sub("sys/block/sdb/dev"), "8:16\n");
    Write(tmp.Sub("sys/block/sdb/device/serial"), "SER-B\n");
  }
  TempDir tmp;
  ScopedEnv root;
};

TEST(HostSystemInfoCollectorTest, DiskFactsFollowTheirDeviceTexts) {
  Machine machine;
  HostSystemInfoCollector collector;
  EXPECT_EQ(collector.GetSystemDiskDeviceID(), "0\\Partition2");
  EXPECT_EQ(collector.GetDiskSerialNumber(""), " SER-A ");
  EXPECT_EQ(collector.GetDiskSerialNumber("1"), "SER-B");
  EXPECT_EQ(collector.GetDiskSerialNumber("2"), "");
  // The system disk's device text names a partition, so no disk matches it.
  EXPECT_EQ(collector.GetDiskSerialNumber(collector.GetSystemDiskDeviceID()), "");
}

TEST(HostSystemInfoCollectorTest, UnreadableFactsAreEmptyWithAWarning) {
  TempDir empty;
  ScopedEnv root("KORVA_SYSTEM_ROOT", empty.path());
  LogCapture log;
  HostSystemInfoCollector collector;
  EXPECT_EQ(collector.GetSystemDiskDeviceID(), "");
  EXPECT_TRUE(
      log.Has(KORVA_LOG_WARN, "Query for operating system name failed. Error code = (0x80070002)"));
  EXPECT_EQ(collector.GetDiskSerialNumber(""), "");
  EXPECT_TRUE(
      log.Has(KORVA_LOG_WARN, "Query for disk serial number failed. Error code = (0x80070002)"));
}

TEST(HostSystemInfoCollectorTest, HotFixesAreTheirKbNumbers) {
  Machine machine;
  Write(machine.tmp.Sub("etc/korva/wmi/Win32_QuickFixEngineering.json"), R"json([
    {"HotFixID": "KB5034441"},
    {"HotFixID": "KB5034441", "Description": "Security Update"},
    {"HotFixID": "Q123456"},
    {"HotFixID": "Update for KB50344410123 (x64)"},
    {"hotfixid": "KB1"},
    {"HotFixID": 5034442},
    {"HotFixID": ["KB5034443"]},
    {"HotFixID": null},
    {"Caption": "KB5034444"}
  ])json");
  LogCapture log;
  HostSystemInfoCollector collector;
  EXPECT_EQ(collector.GetHotFixList(),
            (std::set<std::string>{"KB1", "KB5034441", "KB50344410123"}));
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
}

TEST(HostSystemInfoCollectorTest, HotFixFailures) {
  {
    Machine machine;  // no update objects at all
    LogCapture log;
    EXPECT_TRUE(HostSystemInfoCollector().GetHotFixList().empty());
    EXPECT_TRUE(log.lines().empty()) << log.Dump();
  }
  {
    Machine machine;
    Write(machine.tmp.Sub("etc/korva/wmi/Win32_QuickFixEngineering.json"),
          R"({"HotFixID": "KB1"})");
    LogCapture log;
    EXPECT_TRUE(HostSystemInfoCollector().GetHotFixList().empty());
    EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "QueryHotFixIDFromWmi. Error code = (0x8007000d)"))
        << log.Dump();
  }
  {
    // Nested past what the reader takes: refused like any other bad text.
    Machine machine;
    Write(machine.tmp.Sub("etc/korva/wmi/Win32_QuickFixEngineering.json"),
          std::string(5000, '[') + std::string(5000, ']'));
    LogCapture log;
    EXPECT_TRUE(HostSystemInfoCollector().GetHotFixList().empty());
    EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "QueryHotFixIDFromWmi. Error code = (0x8007000d)"))
        << log.Dump();
  }
}

TEST(HostSystemInfoCollectorTest, UnreadableFactRootFailsToConnect) {
  TempDir tmp;
  ScopedEnv root("KORVA_SYSTEM_ROOT", tmp.Sub("missing"));
  LogCapture log;
  HostSystemInfoCollector collector;
  EXPECT_TRUE(collector.GetHotFixList().empty());
  EXPECT_EQ(collector.GetProcessorId(), "");
  EXPECT_EQ(collector.GetSystemDiskDeviceID(), "");
  EXPECT_EQ(collector.GetDiskSerialNumber(""), "");
  EXPECT_EQ(log.Count(KORVA_LOG_WARN, "Could not connect. Error code = (0x80070002)"), 4u)
      << log.Dump();
}

TEST(HostSystemInfoCollectorTest, ProcessorIdAndVersion) {
  HostSystemInfoCollector collector;
  EXPECT_FALSE(collector.IsWindows7());
#if defined(__x86_64__) || defined(__i386__)
  const std::string id = collector.GetProcessorId();
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
#endif
}

}  // namespace
