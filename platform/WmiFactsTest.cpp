#include "platform/WmiFacts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A machine with the disks sda (two partitions), sdb (no serial), vda and
// nvme0n1, and a loop device that is no disk.
struct Machine {
  Machine() {
    Write(Sub("etc/os-release"), "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n");
    Write(Sub("sys/block/sda/dev"), "8:0\n");
    Write(Sub("sys/block/sda/device/serial"), "  WD-123  \n");
    Write(Sub("sys/block/sda/sda1/dev"), "8:1\n");
    Write(Sub("sys/block/sda/sda1/partition"), "1\n");
    Write(Sub("sys/block/sda/sda2/dev"), "8:2\n");
    Write(Sub("sys/block/sda/sda2/partition"), "2\n");
    Write(Sub("sys/block/sda/queue/rotational"), "1\n");
    Write(Sub("sys/block/sdb/dev"), "8:16\n");
    fs::create_directories(Sub("sys/block/sdb/device"));
    Write(Sub("sys/block/vda/dev"), "254:0\n");
    Write(Sub("sys/block/vda/serial"), "virt-9");
    fs::create_directories(Sub("sys/block/vda/device"));
    Write(Sub("sys/block/nvme0n1/dev"), "259:0\n");
    Write(Sub("sys/block/nvme0n1/device/serial"), "S4EV\n");
    Write(Sub("sys/block/loop0/dev"), "7:0\n");
  }
  std::string Sub(const std::string& path) const { return tmp.Sub(path); }
  void MountRoot(const std::string& line) const {
    Write(Sub("proc/self/mountinfo"),
          "22 28 0:21 / /proc rw,relatime - proc proc rw\n" + line + "\n"
          "29 28 8:1 / /boot rw - ext4 /dev/sda1 rw\n");
  }
  TempDir tmp;
};

TEST(WmiFactsTest, ListsDisksInOrderWithTheirSerials) {
  Machine m;
  auto drives = WmiFacts(m.tmp.path()).DiskDrives();
  ASSERT_TRUE(drives.has_value());
  ASSERT_EQ(drives->size(), 4u);
  const char* serials[] = {"  WD-123  ", nullptr, "virt-9", "S4EV"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*drives)[i].device_id, "\\\\.\\PHYSICALDRIVE" + std::to_string(i));
    if (serials[i] == nullptr) {
      EXPECT_FALSE((*drives)[i].serial_number.has_value()) << i;
    } else {
      EXPECT_EQ((*drives)[i].serial_number, serials[i]) << i;
    }
  }
  EXPECT_FALSE(WmiFacts(m.Sub("nowhere")).DiskDrives().has_value());
}

TEST(WmiFactsTest, NamesTheDiskAndPartitionOfTheRootFileSystem) {
  Machine m;
  WmiFacts facts(m.tmp.path() + "/");
  const std::string name = "Debian GNU/Linux 12|/|";
  struct Case {
    std::string mount;
    std::string device;
  };
  const Case cases[] = {
      {"28 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw", "\\Device\\Harddisk0\\Partition2"},
      {"28 1 254:0 / / rw - ext4 /dev/vda rw", "\\Device\\Harddisk2\\Partition0"},
      // A file system whose device number is not the disk's: by source name.
      {"28 1 0:33 / / rw - btrfs /dev/sdb rw", "\\Device\\Harddisk1\\Partition0"},
      {"28 1 0:50 / / rw - overlay overlay rw", ""},
      // The last mount on "/" is the one in sight.
      {"28 1 8:2 / / rw - ext4 /dev/sda2 rw\n40 1 0:60 / / rw - overlay overlay rw", ""},
  };
  for (const Case& c : cases) {
    m.MountRoot(c.mount);
    EXPECT_EQ(facts.OperatingSystemName(), name + c.device) << c.mount;
  }
  EXPECT_FALSE(WmiFacts(m.Sub("nowhere")).OperatingSystemName().has_value());
}

#if defined(__x86_64__) || defined(__i386__)
// The first processor's "key : value" lines of /proc/cpuinfo.
std::map<std::string, std::string> FirstCpuInfo() {
  std::ifstream in("/proc/cpuinfo");
  std::map<std::string, std::string> info;
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    info[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
  }
  return info;
}

TEST(WmiFactsTest, ProcessorIdIsEdxThenEaxOfCpuidLeafOne) {
  std::optional<std::string> id = WmiFacts::ProcessorId();
  ASSERT_TRUE(id.has_value());
  ASSERT_EQ(id->size(), 16u);
  for (char c : *id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << *id;

  const uint32_t edx = static_cast<uint32_t>(std::stoul(id->substr(0, 8), nullptr, 16));
  const uint32_t eax = static_cast<uint32_t>(std::stoul(id->substr(8), nullptr, 16));
  uint32_t family = (eax >> 8) & 0xF;
  uint32_t model = (eax >> 4) & 0xF;
  if (family == 6 || family == 0xF) model += ((eax >> 16) & 0xF) << 4;
  if (family == 0xF) family += (eax >> 20) & 0xFF;
  std::map<std::string, std::string> cpu = FirstCpuInfo();
  EXPECT_EQ(std::to_string(family), cpu["cpu family"]);
  EXPECT_EQ(std::to_string(model), cpu["model"]);
  EXPECT_EQ(std::to_string(eax & 0xF), cpu["stepping"]);
  const bool fpu = (" " + cpu["flags"] + " ").find(" fpu ") != std::string::npos;
  EXPECT_EQ((edx & 1) != 0, fpu);
}
#endif

}  // namespace
