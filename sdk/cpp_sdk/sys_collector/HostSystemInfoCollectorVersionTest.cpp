#include "sys_collector/HostSystemInfoCollector.h"

#include <gtest/gtest.h>

#include <string>

#include "support/FactRoot.h"
#include "support/LogCapture.h"

namespace {

struct Version {
  uint32_t major, minor, build;
  const char* name;
};

TEST(HostSystemInfoCollectorVersionTest, NameTables) {
  HostSystemInfoCollector collector;
  const Version clients[] = {
      {6, 1, 7601, "Windows 7"},
      {6, 2, 9200, "Windows 8"},
      {6, 3, 9600, "Windows 8.1"},
      {10, 0, 10240, "Windows 10"},
      {10, 0, 21999, "Windows 10"},
      {10, 0, 22000, "Windows 11"},
      {10, 0, 9600, "Unsupported Windows Client"},
      {6, 0, 6002, "Unsupported Windows Client"},
  };
  for (const Version& v : clients) {
    EXPECT_EQ(collector.GetClientSystemName(v.major, v.minor, v.build), v.name)
        << v.major << "." << v.minor << "." << v.build;
  }
  const Version servers[] = {
      {6, 2, 9200, "Windows Server 2012"},          {6, 3, 9600, "Windows Server 2012 R2"},
      {10, 0, 14393, "Windows Server 2016"},        {10, 0, 17763, "Windows Server 2019"},
      {10, 0, 20348, "Windows Server 2022"},        {10, 0, 26100, "Windows Server 2025"},
      {10, 0, 20349, "Unsupported Windows Server"}, {6, 1, 7601, "Unsupported Windows Server"},
  };
  for (const Version& v : servers) {
    EXPECT_EQ(collector.GetServerSystemName(v.major, v.minor, v.build), v.name)
        << v.major << "." << v.minor << "." << v.build;
  }
}

TEST(HostSystemInfoCollectorVersionTest, TheDistributionVersionStandsForTheNtVersion) {
  struct Case {
    const char* os_release;
    bool known;
    uint32_t major, minor;
    const char* vendor_product;
    const char* system_version;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", true, 12, 0,
       "debian|Debian GNU/Linux|Debian GNU/Linux 12", "12"},
      {"NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nID=ubuntu\n", true, 22, 4,
       "ubuntu|Ubuntu|Ubuntu 22.04", "22.04"},
      {"NAME=\"Arch Linux\"\nID=arch\n", true, 0, 0, "arch|Arch Linux|Arch Linux", ""},
      {nullptr, false, 7, 8, "Microsoft|Windows|Unsupported Windows Client", "0.0.0"},
  };
  for (const Case& c : cases) {
    FactRoot root;
    if (c.os_release != nullptr) root.Write("etc/os-release", c.os_release);
    HostSystemInfoCollector collector;
    uint32_t major = 7, minor = 8, build = 9;
    EXPECT_EQ(collector.GetNtVersionNumbers(major, minor, build), c.known);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(build, c.known ? 0u : 9u);
    const SystemBaseInfo info = collector.GetSystemBaseInfo();
    EXPECT_EQ(info.vendorProductName, c.vendor_product);
    EXPECT_EQ(info.systemVersion, c.system_version);
  }
  HostSystemInfoCollector collector;
  EXPECT_FALSE(collector.IsWindows7());
  EXPECT_FALSE(collector.IsWindowsServer());
  // Flag bits above bit 15 are not part of the build: 19045, not 4026550085.
  EXPECT_EQ(collector.GetSystemNameByVersion(10, 0, 0xF0000000u | 19045), "Windows 10");
}

TEST(HostSystemInfoCollectorVersionTest, ThisMachineNamesItsDistribution) {
  HostSystemInfoCollector collector;
  const SystemBaseInfo info = collector.GetSystemBaseInfo();
  EXPECT_EQ(info.vendorProductName, "debian|Debian GNU/Linux|Debian GNU/Linux 12");
  EXPECT_EQ(info.systemVersion, "12");
}

TEST(HostSystemInfoCollectorVersionTest, SystemKind) {
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {
      {"Windows Server 2019 Datacenter", "Windows Server"},
      {"WINDOWS SERVER 2022", "Windows Server"},
      {"Windows 10 Pro", "Windows PC"},
      {"", "Linux PC"},
      {"Debian GNU/Linux 12 (bookworm)", "Linux PC"},
      {"Red Hat Enterprise Linux Server 7.9 (Maipo)", "Linux Server"},
  };
  HostSystemInfoCollector collector;
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(collector.GetSystemKind(c.name), c.kind) << c.name;
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "HostSystemInfoCollector::GetSystemKind " +
                                            std::string(c.name) + "(" + c.kind + ")"))
        << log.Dump();
  }
}

TEST(HostSystemInfoCollectorVersionTest, SystemNameFromOsRelease) {
  FactRoot root;
  HostSystemInfoCollector collector;
  {
    LogCapture log;
    EXPECT_EQ(collector.GetSystemNameByDLL(), "");
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Load winbrand.dll failed, error code=2")) << log.Dump();
  }
  root.Write("usr/lib/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  EXPECT_EQ(collector.GetSystemNameByDLL(), "Debian GNU/Linux 12 (bookworm)");
}

}  // namespace
