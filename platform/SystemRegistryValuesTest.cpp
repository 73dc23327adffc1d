#include "platform/SystemRegistryValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/RegistryHiveFile.h"
#include "platform/RegistryKeyNode.h"
#include "platform/RegistryStore.h"
#include "platform/ScopedRegistryKey.h"
#include "support/FactRoot.h"

namespace {

constexpr char16_t kCurrentVersion[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kEnvironment[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr char16_t kComputerName[] =
    u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName";
constexpr char16_t kProcessor[] = u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

std::string CpuBlock(int number, const std::string& vendor, const std::string& family,
                     const std::string& model, const std::string& stepping) {
  return "processor\t: " + std::to_string(number) + "\nvendor_id\t: " + vendor +
         "\ncpu family\t: " + family + "\nmodel\t\t: " + model +
         "\nmodel name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\nstepping\t: " + stepping +
         "\n\n";
}

// The text of a value through RegistryStore::GetValue, or the status code.
std::u16string Text(const std::u16string& sub, const std::u16string& name) {
  char16_t buffer[512] = {};
  uint32_t size = sizeof(buffer);
  uint32_t status =
      RegistryStore::GetValue(HKEY_LOCAL_MACHINE, sub, name, RRF_RT_REG_SZ, nullptr, buffer, &size);
  if (status == ERROR_SUCCESS) return buffer;
  const std::string code = "error " + std::to_string(status);
  return std::u16string(code.begin(), code.end());
}

uint32_t SetText(HKEY key, const std::u16string& name, const std::u16string& text) {
  return RegistryStore::SetValue(key, name, REG_SZ, reinterpret_cast<const uint8_t*>(text.c_str()),
                                 static_cast<uint32_t>((text.size() + 1) * 2));
}

struct Machine : FactRoot {
  Machine() {
    Write("etc/os-release",
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookw\xC3\xB6rm) \xFF\"\n"
          "VERSION_ID=\"12\"\n");
    Write("proc/cpuinfo", CpuBlock(0, "GenuineIntel", "6", "158", "10") +
                              CpuBlock(1, "GenuineIntel", "6", "158", "10"));
    Write("proc/sys/kernel/hostname", "build-host\n");
    Write("proc/sys/kernel/arch", "x86_64\n");
  }
};

TEST(SystemRegistryValuesTest, AnswersFromTheFacts) {
  Machine machine;
  EXPECT_EQ(Text(kCurrentVersion, u"ProductName"), u"Debian GNU/Linux 12 (bookw\u00f6rm) \ufffd");
  EXPECT_EQ(Text(kCurrentVersion, u"DisplayVersion"), u"12");
  EXPECT_EQ(Text(kCurrentVersion, u"ReleaseId"), u"error 2");
  EXPECT_EQ(Text(kEnvironment, u"PROCESSOR_ARCHITECTURE"), u"AMD64");
  EXPECT_EQ(Text(kEnvironment, u"PROCESSOR_IDENTIFIER"),
            u"Intel64 Family 6 Model 158 Stepping 10, GenuineIntel");
  EXPECT_EQ(Text(kEnvironment, u"NUMBER_OF_PROCESSORS"), u"2");
  EXPECT_EQ(Text(kComputerName, u"ComputerName"), u"build-host");
  EXPECT_EQ(Text(kProcessor, u"ProcessorNameString"), u"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  // Key names compare without regard to letter case.
  EXPECT_EQ(Text(u"system\\currentcontrolset\\control\\session manager\\environment",
                 u"processor_architecture"),
            u"AMD64");
}

TEST(SystemRegistryValuesTest, ProcessorIdentifierFollowsVendorAndArchitecture) {
  struct Case {
    const char* arch;
    std::string cpuinfo;
    const char16_t* architecture;
    const char16_t* identifier;
  };
  const Case cases[] = {
      {"x86_64", CpuBlock(0, "AuthenticAMD", "23", "1", "2"), u"AMD64",
       u"AMD64 Family 23 Model 1 Stepping 2, AuthenticAMD"},
      {"i686", CpuBlock(0, "GenuineIntel", "6", "15", "11"), u"x86",
       u"x86 Family 6 Model 15 Stepping 11, GenuineIntel"},
      {"aarch64", "processor\t: 0\nCPU implementer\t: 0x41\n", u"ARM64", u"error 2"},
      {"riscv64", "processor\t: 0\n", u"error 2", u"error 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arch);
    FactRoot root;
    root.Write("proc/sys/kernel/arch", std::string(c.arch) + "\n");
    root.Write("proc/cpuinfo", c.cpuinfo);
    EXPECT_EQ(Text(kEnvironment, u"PROCESSOR_ARCHITECTURE"), c.architecture);
    EXPECT_EQ(Text(kEnvironment, u"PROCESSOR_IDENTIFIER"), c.identifier);
    EXPECT_EQ(Text(kEnvironment, u"NUMBER_OF_PROCESSORS"), u"1");
  }
}

TEST(SystemRegistryValuesTest, KeysExistWithoutFacts) {
  FactRoot empty;
  for (const char16_t* sub : {kCurrentVersion, kEnvironment, kComputerName, kProcessor}) {
    ScopedRegistryKey key;
    EXPECT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, sub, KEY_READ, key.receive()),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(Text(kCurrentVersion, u"ProductName"), u"error 2");
  EXPECT_EQ(Text(kComputerName, u"ComputerName"), u"error 2");
  EXPECT_TRUE(SystemRegistryValues::Holds({u"hardware", u"Description"}));
  EXPECT_FALSE(SystemRegistryValues::Holds({u"HARDWARE", u"Other"}));
}

TEST(SystemRegistryValuesTest, StoredValuesWinAndSystemValuesStay) {
  Machine machine;
  ScopedRegistryKey key;
  ASSERT_EQ(
      RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, kCurrentVersion, KEY_ALL_ACCESS, key.receive()),
      ERROR_SUCCESS);
  // Writing to a key the system answers for stores it.
  ASSERT_EQ(SetText(key.get(), u"ProductName", u"Stored Name"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key.get(), u"ProductId", u"00330-80000"), ERROR_SUCCESS);
  EXPECT_EQ(Text(kCurrentVersion, u"ProductName"), u"Stored Name");
  EXPECT_EQ(Text(kCurrentVersion, u"ProductId"), u"00330-80000");
  EXPECT_EQ(Text(kCurrentVersion, u"DisplayVersion"), u"12");

  // The stored value goes; the system's shows again and cannot be deleted.
  EXPECT_EQ(RegistryStore::DeleteValue(key.get(), u"ProductName"), ERROR_SUCCESS);
  EXPECT_EQ(Text(kCurrentVersion, u"ProductName"), u"Debian GNU/Linux 12 (bookw\u00f6rm) \ufffd");
  EXPECT_EQ(RegistryStore::DeleteValue(key.get(), u"DisplayVersion"), ERROR_FILE_NOT_FOUND);

  // Enumeration shows stored values first, then the system's.
  std::vector<std::u16string> names;
  for (uint32_t index = 0;; ++index) {
    char16_t name[64];
    uint32_t units = 64;
    if (RegistryStore::EnumValue(key.get(), index, name, &units, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, units);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ProductId", u"ProductName", u"DisplayVersion"}));
}

TEST(SystemRegistryValuesTest, SavedKeysCarryThem) {
  Machine machine;
  ScopedRegistryKey microsoft;
  ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft", KEY_READ,
                                   microsoft.receive()),
            ERROR_SUCCESS);
  const std::string file = machine.Scratch("saved") + "/microsoft.hiv";
  ASSERT_EQ(RegistryStore::SaveKey(microsoft.get(), file, REG_STANDARD_FORMAT), ERROR_SUCCESS);
  RegistryKeyNode saved;
  ASSERT_EQ(RegistryHiveFile::ReadTree(file, &saved), ERROR_SUCCESS);
  const RegistryKeyNode* current = saved.Find({u"Windows NT", u"CurrentVersion"});
  ASSERT_NE(current, nullptr);
  ASSERT_NE(current->FindValue(u"DisplayVersion"), nullptr);
  EXPECT_EQ(current->FindValue(u"DisplayVersion")->data, std::string("1\0"
                                                                     "2\0\0\0",
                                                                     6));
}

}  // namespace
