#include "file/NtPath.h"

#include <gtest/gtest.h>

#include <string>

#include "base/StringOperation.h"

namespace {

std::u16string U16(const std::string& text) { return StringOperation::Utf8ToWString(text); }

// C: and D: as a Windows machine would list them.
DosDevices Drives() {
  DosDevices devices;
  devices.drives = {{"C:\\", "\\Device\\HarddiskVolume1"}, {"D:\\", "\\Device\\HarddiskVolume10"}};
  return devices;
}

TEST(NtPathTest, ToLongPath) {
  const std::string tail259(259 - 3, 'a');
  EXPECT_EQ(ToLongPath("C:\\" + tail259), "C:\\" + tail259);
  const std::string path260 = "C:\\" + tail259 + "b";
  EXPECT_EQ(ToLongPath(path260), "\\\\?\\" + path260);
  const std::string unc300 = "\\\\srv\\share\\" + std::string(300 - 12, 'x');
  EXPECT_EQ(ToLongPath(unc300), "\\\\?\\UNC\\" + unc300.substr(2));
  const std::string long300 = "\\\\?\\C:\\" + std::string(300 - 7, 'x');
  EXPECT_EQ(ToLongPath(long300), long300);
  const std::string long_unc = "\\\\?\\UNC\\srv\\" + std::string(300, 'x');
  EXPECT_EQ(ToLongPath(long_unc), long_unc);
  EXPECT_EQ(ToLongPath("/short/linux/path"), "/short/linux/path");
}

TEST(NtPathTest, ToNtPathAndBack) {
  struct Case {
    std::string path;
    std::string nt;
  };
  const Case cases[] = {
      {"C:\\x", "\\??\\C:\\x"},
      {"\\\\srv\\s", "\\??\\UNC\\srv\\s"},
      {"\\\\?\\C:\\x", "\\??\\C:\\x"},
      {"\\\\?\\UNC\\srv\\s", "\\??\\UNC\\srv\\s"},
      {"\\device\\MUP\\srv", "\\device\\MUP\\srv"},
      {"a\\b", "\\??\\a\\b"},
      {"", "\\??\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToNtPath(c.path), c.nt) << c.path;

  EXPECT_EQ(StripNtPrefix("\\??\\C:\\x"), "C:\\x");
  EXPECT_EQ(StripNtPrefix("C:\\x"), "C:\\x");
  EXPECT_EQ(StripNtPrefix("\\??"), "\\??");
}

TEST(NtPathTest, DevicePathToDosPath) {
  const DosDevices drives = Drives();
  struct Case {
    std::string device_path;
    std::string dos;
  };
  const Case cases[] = {
      {"\\device\\mup\\srv\\share", "\\\\srv\\share"},
      {"\\Device\\HarddiskVolume1\\Windows", "C:\\Windows"},
      {"\\DEVICE\\harddiskvolume1\\x", "C:\\x"},
      {"\\Device\\HarddiskVolume1", "C:"},
      // A longer device name is another device, not a folder of the first.
      {"\\Device\\HarddiskVolume10\\data", "D:\\data"},
      {"\\Device\\HarddiskVolume11\\data", "\\Device\\HarddiskVolume11\\data"},
      {"\\Device\\HarddiskVolume2\\x", "\\Device\\HarddiskVolume2\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DevicePathToDosPath(c.device_path, drives), c.dos) << c.device_path;
  }
  // The machine's own table is empty: only network paths convert.
  EXPECT_EQ(DevicePathToDosPath("\\Device\\HarddiskVolume1\\x"), "\\Device\\HarddiskVolume1\\x");
  EXPECT_EQ(DevicePathToDosPath("\\Device\\Mup\\srv\\s"), "\\\\srv\\s");

  // A drive whose device cannot be asked ends the walk.
  DosDevices failing;
  failing.drives = {{"A:\\", std::nullopt}, {"C:\\", "\\Device\\HarddiskVolume1"}};
  EXPECT_EQ(DevicePathToDosPath("\\Device\\HarddiskVolume1\\x", failing),
            "\\Device\\HarddiskVolume1\\x");
}

TEST(NtPathTest, DosPathToDevicePath) {
  const DosDevices drives = Drives();
  EXPECT_EQ(DosPathToDevicePath(u"\\\\srv\\share", drives), u"\\Device\\Mup\\srv\\share");
  EXPECT_EQ(DosPathToDevicePath(u"\\\\srv\\share"), u"\\Device\\Mup\\srv\\share");
  EXPECT_EQ(DosPathToDevicePath(u"c:\\x", drives), u"\\Device\\HarddiskVolume1\\x");
  EXPECT_EQ(DosPathToDevicePath(u"D:\\y", drives), u"\\Device\\HarddiskVolume10\\y");
  EXPECT_EQ(DosPathToDevicePath(u"relative\\x", drives), u"");
  EXPECT_EQ(DosPathToDevicePath(u"E:\\x", drives), u"");
  EXPECT_EQ(DosPathToDevicePath(u"C:\\x"), u"");

  DosDevices failing;
  failing.drives = {{"C:\\", std::nullopt}};
  EXPECT_EQ(DosPathToDevicePath(u"C:\\x", failing), u"C:\\x");
  EXPECT_EQ(DosPathToDevicePath(U16("C:\\\xc3\xa4"), drives),
            U16("\\Device\\HarddiskVolume1\\\xc3\xa4"));
}

TEST(NtPathTest, FixRecycleBinCase) {
  struct Case {
    std::string path;
    std::string fixed;
  };
  const Case cases[] = {
      {"c:\\$recycle.bin\\S-1-5-21", "c:\\$RECYCLE.BIN\\S-1-5-21"},
      {"D:\\$Recycle.Bin", "D:\\$RECYCLE.BIN"},
      {"1:\\$recycle.bin\\x", "1:\\$recycle.bin\\x"},
      {"c:\\$recycle.bi", "c:\\$recycle.bi"},
      {"c:\\$recycle.bix\\a", "c:\\$recycle.bix\\a"},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    FixRecycleBinCase(path);
    EXPECT_EQ(path, c.fixed) << c.path;
  }
}

}  // namespace
