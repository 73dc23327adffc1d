#include "sys_collector/HostSystemInfoCollector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/RegistryUtils.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "platform/LastError.h"
#include "support/FactRoot.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

constexpr char kEnvironment[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The 22 fields in their order.
std::vector<std::string> Fields(const SystemBaseInfo& i) {
  return {i.computerName,   i.printServerName,
          i.systemName,     i.systemVersion,
          i.releaseVersion, i.systemKind,
          i.platform,       i.systemBits,
          i.processorName,  i.processorArchitecture,
          i.processorBits,  i.processorCount,
          i.memorySize,     i.vendorProductName,
          i.extra1,         i.extra2,
          i.extra3,         i.extra4,
          i.extra5,         i.extra6,
          i.fullVersion,    i.extra7};
}

std::string MemInfo(uint64_t gib, uint64_t mib, uint64_t kib = 0) {
  return "MemTotal:       " + std::to_string((gib * 1024 + mib) * 1024 + kib) +
         " kB\nMemFree:         1024 kB\n";
}

void Store(const std::string& sub, const std::string& name, const std::string& value) {
  std::string error;
  ASSERT_TRUE(korva::sdk::RegistryUtils().WriteValue(HKEY_LOCAL_MACHINE, sub, name, value, error))
      << error;
}

// A 64-bit Debian machine with two Intel processors and 15.9 GiB.
struct Machine : FactRoot {
  Machine() {
    Write("etc/os-release",
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
          "VERSION_ID=\"12\"\nID=debian\n");
    Write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    std::string cpuinfo;
    for (int n = 0; n < 2; ++n) {
      cpuinfo += "processor\t: " + std::to_string(n) +
                 "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
                 "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\nstepping\t: 10\n\n";
    }
    Write("proc/cpuinfo", cpuinfo);
    Write("proc/meminfo", MemInfo(15, 972));
    Write("proc/sys/kernel/hostname", "build-host\n");
    Write("proc/sys/kernel/arch", "x86_64\n");
  }
};

TEST(HostSystemInfoCollectorBaseInfoTest, FieldsFromTheFacts) {
  Machine machine;
  LogCapture log;
  HostSystemInfoCollector collector;
  EXPECT_EQ(Fields(collector.GetSystemBaseInfo()),
            (std::vector<std::string>{"build-host",
                                      "",
                                      "Debian GNU/Linux 12 (bookworm)",
                                      "12",
                                      "12",
                                      "Linux PC",
                                      "linux",
                                      "64",
                                      "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz",
                                      "AMD64",
                                      "64",
                                      "2",
                                      "15.9 GB",
                                      "debian|Debian GNU/Linux|Debian GNU/Linux 12",
                                      "0",
                                      "0",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "12.6.1.0-18-amd64",
                                      ""}));
  EXPECT_TRUE(
      log.Has(KORVA_LOG_INFO, "[HostSystemInfoCollector] version, major=12, minor=0, build=0"))
      << log.Dump();
}

TEST(HostSystemInfoCollectorBaseInfoTest, StoredValuesWin) {
  Machine machine;
  Store(WindowsNtCurrentVersionKey, "ProductName", "Stored Product");
  std::string error;
  ASSERT_TRUE(korva::sdk::RegistryUtils().WriteValue(HKEY_LOCAL_MACHINE, WindowsNtCurrentVersionKey,
                                                     "UBR", 3155u, error));
  const std::string spooler =
      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers\\Office\\DsSpooler";
  Store(spooler, "serverName", "print01.example.com");

  HostSystemInfoCollector collector;
  std::string value;
  EXPECT_EQ(collector.QueryLocalMachineValue(WindowsNtCurrentVersionKey, "ProductName", value), 0);
  EXPECT_EQ(value, "Stored Product");
  SystemBaseInfo info = collector.GetSystemBaseInfo();
  EXPECT_EQ(info.fullVersion, "12.3155");
  // The printer queue is a setting: without it nothing is read.
  EXPECT_EQ(info.printServerName, "");
  collector.SetPrintQueueName("Office");
  EXPECT_EQ(collector.GetSystemBaseInfo().printServerName, "print01.example.com");

  // The system's name comes from os-release first, the registry second.
  EXPECT_EQ(info.systemName, "Debian GNU/Linux 12 (bookworm)");
  std::filesystem::remove(machine.path() + "/etc/os-release");
  EXPECT_EQ(collector.GetSystemBaseInfo().systemName, "Stored Product");
}

TEST(HostSystemInfoCollectorBaseInfoTest, RegistryReadsAreVirtual) {
  FactRoot empty;
  struct Fixed : HostSystemInfoCollector {
    std::string GetSystemKind(const std::string&) override { return "Fixed Kind"; }
    int32_t QueryLocalMachineValue(const std::string&, const std::string& name,
                                   std::string& value) override {
      value = "fixed " + name;
      return 0;
    }
  } collector;
  SystemBaseInfo info = collector.GetSystemBaseInfo();
  EXPECT_EQ(info.systemKind, "Fixed Kind");
  EXPECT_EQ(info.processorCount, "fixed NUMBER_OF_PROCESSORS");
  EXPECT_EQ(info.releaseVersion, "fixed DisplayVersion");
  EXPECT_EQ(info.processorBits, "32");  // "fixed" is the first word
  EXPECT_EQ(info.memorySize, " GB");    // no meminfo
}

TEST(HostSystemInfoCollectorBaseInfoTest, ReleaseVersionPrecedence) {
  const struct {
    const char* display;
    const char* release_id;
    const char* csd;
    const char* expected;
  } cases[] = {
      {"22H2", "2009", "Service Pack 1", "22H2"},
      {nullptr, "2009", "Service Pack 1", "2009"},
      {"", "", "Service Pack 1", "sp1"},
      {nullptr, nullptr, "Service Pack 2, v.3", "sp2, v.3"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    FactRoot root;  // no os-release: the system gives no DisplayVersion
    if (c.display) Store(WindowsNtCurrentVersionKey, "DisplayVersion", c.display);
    if (c.release_id) Store(WindowsNtCurrentVersionKey, "ReleaseId", c.release_id);
    if (c.csd) Store(WindowsNtCurrentVersionKey, "CSDVersion", c.csd);
    EXPECT_EQ(HostSystemInfoCollector().GetSystemReleaseVersion(), c.expected) << c.expected;
  }
}

TEST(HostSystemInfoCollectorBaseInfoTest, ProcessorBits) {
  const struct {
    const char* identifier;
    const char* bits;
  } cases[] = {
      {"Intel64 Family 6 Model 158 Stepping 10, GenuineIntel", "64"},
      {"AMD64 Family 23 Model 1", "64"},
      {"x86 Family 6 Model 15", "32"},
      {"ARMv8 (64-bit) Family 8 Model D0C", "32"},
      {"x Family 6", "32"},
      {"NoBlankAtAll64", ""},
      {"", ""},
  };
  FactRoot root;
  for (const auto& c : cases) {
    Store(kEnvironment, "PROCESSOR_IDENTIFIER", c.identifier);
    EXPECT_EQ(HostSystemInfoCollector().GetProcessorBits(), c.bits) << c.identifier;
  }
}

TEST(HostSystemInfoCollectorBaseInfoTest, MemorySize) {
  const struct {
    std::string meminfo;
    const char* size;
  } cases[] = {
      {MemInfo(7, 51), "7.0"},      {MemInfo(7, 52), "7.1"},     {MemInfo(15, 972), "15.9"},
      {MemInfo(15, 973), "16.0"},   {MemInfo(15, 1000), "16.0"}, {MemInfo(8, 0), "8.0"},
      {MemInfo(8, 0, 1023), "8.0"}, {"MemFree: 1 kB\n", ""},
  };
  FactRoot root;
  HostSystemInfoCollector collector;
  EXPECT_EQ(collector.GetMemorySize(), "");  // no meminfo
  for (const auto& c : cases) {
    root.Write("proc/meminfo", c.meminfo);
    EXPECT_EQ(collector.GetMemorySize(), c.size) << c.meminfo;
  }
}

TEST(HostSystemInfoCollectorBaseInfoTest, SystemBits) {
  const struct {
    const char* machine;
    const char* bits;
  } cases[] = {{"x86_64", "64"}, {"aarch64", "64"}, {"ia64", "64"},
               {"i686", "32"},   {"armv7l", "32"},  {"riscv64", "32"}};
  FactRoot root;
  HostSystemInfoCollector collector;
  for (const auto& c : cases) {
    root.Write("proc/sys/kernel/arch", std::string(c.machine) + "\n");
    EXPECT_EQ(collector.GetSystemBits(), c.bits) << c.machine;
  }
}

TEST(HostSystemInfoCollectorBaseInfoTest, LongValuesAndSavedKeys) {
  FactRoot root;
  HostSystemInfoCollector collector;
  const std::string sub = "SOFTWARE\\Korva\\Saved";
  Store(sub, "Long", std::string(4096, 'x'));  // 8194 bytes with the terminator
  Store(sub, "Name", "value");
  std::string value = "stale";
  EXPECT_EQ(collector.QueryLocalMachineValue(sub, "Long", value), 234);
  EXPECT_EQ(value, "");
  EXPECT_EQ(collector.QueryLocalMachineValue(sub, "Missing", value), 2);

  const std::string file = root.Scratch("saved") + "/saved.hiv";
  std::ofstream(file) << "replaced";
  ASSERT_TRUE(collector.SaveLocalMachineKey(sub, file));
  EXPECT_FALSE(collector.SaveLocalMachineKey("SOFTWARE\\Korva\\Missing", file + ".2"));
  std::string error;
  korva::sdk::RegistryUtils registry;
  ASSERT_TRUE(registry.ImportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korva\\Copy", file, error))
      << error;
  EXPECT_EQ(collector.QueryLocalMachineValue("SOFTWARE\\Korva\\Copy", "Name", value), 0);
  EXPECT_EQ(value, "value");
  EXPECT_EQ(collector.QueryLocalMachineValue("SOFTWARE\\Korva\\Copy", "Long", value), 234);
}

// The real machine: facts from /etc and /proc, the registry in a folder of
// the test.
TEST(HostSystemInfoCollectorBaseInfoTest, ThisMachine) {
  TempDir tmp;
  ScopedRuntimeFolders folders(tmp.path());
  std::string pretty_name;
  std::ifstream os_release("/etc/os-release");
  for (std::string line; std::getline(os_release, line);) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) pretty_name = line.substr(12);
  }
  if (pretty_name.size() >= 2 && pretty_name.front() == '"') {
    pretty_name = pretty_name.substr(1, pretty_name.size() - 2);
  }
  ASSERT_FALSE(pretty_name.empty());
  SystemBaseInfo info = HostSystemInfoCollector().GetSystemBaseInfo();
  EXPECT_EQ(info.systemName, pretty_name);
  EXPECT_EQ(info.processorCount, std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(info.platform, "linux");
  EXPECT_FALSE(info.computerName.empty());
  EXPECT_NE(info.memorySize, " GB");
}

}  // namespace
