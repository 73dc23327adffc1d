#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/RegistryUtils.h"
#include "platform/RegistryStore.h"
#include "platform/ScopedRegistryKey.h"
#include "support/FileFixtures.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using korva::sdk::RegistryUtils;
using korva::sdk::RegistryValueData;

constexpr char kKey[] = "SOFTWARE\\Korva";

// What one operation gave: its result, the error text and its output
// written out as text.
struct Outcome {
  int result;
  std::string error;
  std::string output;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "{" << o.result << ", \"" << o.error << "\", \"" << o.output << "\"}";
}

std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  return std::vector<uint8_t>(bytes, bytes + text.size() * 2);
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

class RegistryUtilsTest : public ::testing::Test {
 protected:
  // HKLM\SOFTWARE\Korva with values of every kind and two subkeys.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(registry_.WriteValue(HKEY_LOCAL_MACHINE, kKey, "Text", "hello", error));
    ASSERT_TRUE(registry_.WriteValue(HKEY_LOCAL_MACHINE, kKey, "Upper", "ABC", error));
    ASSERT_TRUE(registry_.WriteValue(HKEY_LOCAL_MACHINE, kKey, "Empty", REG_SZ, {}, error));
    ASSERT_TRUE(registry_.WriteValue(HKEY_LOCAL_MACHINE, kKey, "Multi", REG_MULTI_SZ,
                                     Utf16Bytes(std::u16string(u"a\0b\0\0", 5)), error));
    ASSERT_TRUE(registry_.WriteValue(HKEY_LOCAL_MACHINE, kKey, "Number", 7u, error));
    ASSERT_TRUE(registry_.WriteValue(HKEY_LOCAL_MACHINE, kKey, "Big", REG_BINARY,
                                     std::vector<uint8_t>(1025, 0xAB), error));
    ASSERT_TRUE(registry_.CreateKey(HKEY_LOCAL_MACHINE, std::string(kKey) + "\\Beta", error));
    ASSERT_TRUE(registry_.CreateKey(HKEY_LOCAL_MACHINE, std::string(kKey) + "\\alpha", error));
  }

  std::string Read(const std::string& sub, const std::string& name) {
    std::string value, error;
    return registry_.ReadValue(HKEY_LOCAL_MACHINE, sub, name, value, error) ? value
                                                                            : "error: " + error;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  RegistryUtils registry_;
};

TEST_F(RegistryUtilsTest, EdgeCases) {
  RegistryUtils& r = registry_;
  const HKEY lm = HKEY_LOCAL_MACHINE;
  const std::string file = dir_.Sub("korva.hiv");
  using Run = std::function<Outcome(std::string & error)>;
  struct Case {
    const char* what;
    Run run;
    Outcome expected;
  };
  auto read = [&](const std::string& sub, const std::string& name) -> Run {
    return [&r, lm, sub, name](std::string& error) {
      std::string value = "untouched";
      bool ok = r.ReadValue(lm, sub, name, value, error);
      return Outcome{ok, error, value};
    };
  };
  const Case cases[] = {
      {"empty data read as an empty text", read(kKey, "Empty"), {true, "", ""}},
      {"names in any letter case", read("software\\KORVA", "TEXT"), {true, "", "hello"}},
      {"missing value", read(kKey, "Nope"), {false, "value doesn't exist", "untouched"}},
      {"missing key", read("SOFTWARE\\Nope", "Text"), {false, "open key error 2", "untouched"}},
      {"a list of texts reads as its first", read(kKey, "Multi"), {true, "", "a"}},
      {"a number reads as its bytes", read(kKey, "Number"), {true, "", "\a"}},
      {"equal compares bytes: ABC against abc",
       [&](std::string& e) {
         return Outcome{r.CheckIfValueEqual(lm, kKey, "Upper", "abc", e), e, ""};
       },
       {2, "", ""}},
      {"equal: ABC against ABC",
       [&](std::string& e) {
         return Outcome{r.CheckIfValueEqual(lm, kKey, "Upper", "ABC", e), e, ""};
       },
       {0, "", ""}},
      {"equal: unreadable",
       [&](std::string& e) {
         return Outcome{r.CheckIfValueEqual(lm, kKey, "Nope", "", e), e, ""};
       },
       {1, "value doesn't exist", ""}},
      {"delete a missing value",
       [&](std::string& e) {
         return Outcome{r.DeleteValue(lm, kKey, "Nope", e), e, ""};
       },
       {true, "", ""}},
      {"delete a value under a missing key",
       [&](std::string& e) {
         return Outcome{r.DeleteValue(lm, "SOFTWARE\\Nope", "x", e), e, ""};
       },
       {true, "", ""}},
      {"delete a missing key tree",
       [&](std::string& e) {
         return Outcome{r.DeleteKeyRecursively(lm, "SOFTWARE\\Nope", e), e, ""};
       },
       {true, "", ""}},
      {"delete a value",
       [&](std::string& e) {
         bool ok = r.DeleteValue(lm, kKey, "upper", e, true);
         return Outcome{ok, e, Read(kKey, "Upper")};
       },
       {true, "", "error: value doesn't exist"}},
      {"delete a key tree",
       [&](std::string& e) {
         bool ok = r.DeleteKeyRecursively(lm, std::string(kKey) + "\\beta", e);
         return Outcome{ok, e, Joined(r.QuerySubKeys(lm, kKey))};
       },
       {true, "", "alpha"}},
      {"a text write makes the whole missing path",
       [&](std::string& e) {
         bool ok = r.WriteValue(lm, "SOFTWARE\\New\\Deep", "v", "made", e);
         return Outcome{ok, e, Read("SOFTWARE\\New\\Deep", "v")};
       },
       {true, "", "made"}},
      {"a number write needs the key",
       [&](std::string& e) {
         return Outcome{r.WriteValue(lm, "SOFTWARE\\Nope", "n", 1u, e), e, ""};
       },
       {false, "open key error 2", ""}},
      {"a typed write needs the key",
       [&](std::string& e) {
         return Outcome{r.WriteValue(lm, "SOFTWARE\\Nope", "n", REG_BINARY, {1}, e), e, ""};
       },
       {false, "open key error 2", ""}},
      {"a number",
       [&](std::string& e) {
         uint32_t value = 0;
         bool ok = r.ReadDwordValue(lm, kKey, "Number", value, e);
         return Outcome{ok, e, std::to_string(value)};
       },
       {true, "", "7"}},
      {"a text is no number",
       [&](std::string& e) {
         uint32_t value = 0;
         return Outcome{r.ReadDwordValue(lm, kKey, "Text", value, e), e, ""};
       },
       {false, "get value error 1630", ""}},
      {"raw data through a size query",
       [&](std::string& e) {
         std::vector<uint8_t> data;
         uint32_t type = 0;
         int32_t status = r.ReadRawValue(lm, kKey, "Big", &type, data);
         return Outcome{status, e,
                        std::to_string(type) + ":" + std::to_string(data.size()) +
                            (data == std::vector<uint8_t>(1025, 0xAB) ? "" : "!")};
       },
       {0, "", "3:1025"}},
      {"raw data into a vector too small",
       [&](std::string& e) {
         std::vector<uint8_t> data(2);
         int32_t status = r.ReadRawValue(lm, kKey, "Text", nullptr, data);
         return Outcome{status, e, std::string(data.begin(), data.end())};
       },
       {0, "", std::string("h\0e\0l\0l\0o\0\0\0", 12)}},
      {"raw data of a missing value",
       [&](std::string& e) {
         std::vector<uint8_t> data;
         return Outcome{r.ReadRawValue(lm, kKey, "Nope", nullptr, data), e, ""};
       },
       {2, "", ""}},
      {"values as pairs skip data over 1024 bytes",
       [&](std::string& e) {
         std::vector<std::pair<std::string, std::string>> values;
         bool ok = r.GetAllValues(lm, kKey, values, e);
         std::vector<std::string> names;
         for (const auto& [name, data] : values)
           names.push_back(name + "=" + std::to_string(data.size()));
         return Outcome{ok, e, Joined(names)};
       },
       {true, "", "Text=12,Upper=8,Empty=0,Multi=10,Number=4"}},
      {"values as a map keep an entry already there",
       [&](std::string& e) {
         std::map<std::string, RegistryValueData> values = {{"Text", {REG_NONE, {1}}},
                                                            {"Zzz", {REG_NONE, {}}}};
         bool ok = r.GetAllValues(lm, kKey, values, e);
         return Outcome{ok, e,
                        std::to_string(values.size()) + ":" +
                            std::to_string(values["Text"].data.size()) + ":" +
                            std::to_string(values["Big"].type)};
       },
       {false, "", "7:1:3"}},
      {"values as a map",
       [&](std::string& e) {
         std::map<std::string, RegistryValueData> values;
         bool ok = r.GetAllValues(lm, kKey, values, e);
         return Outcome{
             ok, e, std::to_string(values.size()) + ":" + std::to_string(values["Number"].type)};
       },
       {true, "", "6:4"}},
      {"values of a missing key",
       [&](std::string& e) {
         std::map<std::string, RegistryValueData> values;
         return Outcome{r.GetAllValues(lm, "SOFTWARE\\Nope", values, e), e, ""};
       },
       {false, "open key error 2", ""}},
      {"subkeys in name order",
       [&](std::string&) {
         return Outcome{0, "", Joined(r.QuerySubKeys(lm, kKey))};
       },
       {0, "", "alpha,Beta"}},
      {"subkeys of the root itself",
       [&](std::string&) {
         return Outcome{0, "", Joined(r.QuerySubKeys(lm, ""))};
       },
       {0, "", "SOFTWARE"}},
      {"subkeys of a missing key",
       [&](std::string&) {
         return Outcome{0, "", Joined(r.QuerySubKeys(lm, "SOFTWARE\\Nope"))};
       },
       {0, "", ""}},
      {"a key exists",
       [&](std::string&) {
         return Outcome{r.CheckKeyExist(lm, "software\\korva\\ALPHA"), "", ""};
       },
       {true, "", ""}},
      {"a key is missing",
       [&](std::string&) {
         return Outcome{r.CheckKeyExist(lm, "SOFTWARE\\Nope"), "", ""};
       },
       {false, "", ""}},
      {"a malformed key path",
       [&](std::string& e) {
         return Outcome{r.CreateKey(lm, "SOFTWARE\\\\Bad", e), e, ""};
       },
       {false, "161", ""}},
      {"an unknown privilege",
       [&](std::string& e) {
         return Outcome{r.EnablePrivilege("SeMagicPrivilege", e), e, ""};
       },
       {false, "look up privilege error 1313", ""}},
      {"export replaces an existing file",
       [&](std::string& e) {
         WriteFileBytes(file, "old content");
         bool ok = r.ExportKey(lm, kKey, file, e, REG_STANDARD_FORMAT);
         return Outcome{ok, e, ReadFileBytes(file).substr(0, 8)};
       },
       {true, "", "KORVAHIV"}},
      {"a failed export leaves no file",
       [&](std::string& e) {
         WriteFileBytes(file, "old content");
         bool ok = r.ExportKey(lm, kKey, file, e, 99);
         return Outcome{ok, e, std::filesystem::exists(file) ? "file" : "no file"};
       },
       {false, "save key error 87", "no file"}},
      {"export of a missing key",
       [&](std::string& e) {
         int32_t code = 0;
         bool ok = r.ExportKey(lm, "SOFTWARE\\Nope", file, e, REG_STANDARD_FORMAT, &code);
         return Outcome{ok, e, std::to_string(code)};
       },
       {false, "open key error 2", "2"}},
      {"export, load, read and unload",
       [&](std::string& e) {
         std::filesystem::remove(file);
         bool ok = r.ExportKey(lm, kKey, file, e, REG_STANDARD_FORMAT) &&
                   r.LoadKey(lm, "Loaded", file, e);
         std::string loaded = Read("Loaded", "Text");
         ok = ok && r.UnloadKey(lm, "Loaded", e);
         return Outcome{ok, e, loaded + "," + Joined(r.QuerySubKeys(lm, "Loaded"))};
       },
       {true, "", "hello,"}},
      {"load of a missing file",
       [&](std::string& e) {
         return Outcome{r.LoadKey(lm, "X", dir_.Sub("none.hiv"), e), e, ""};
       },
       {false, "file doesn't exist", ""}},
      {"load of a file that is no hive",
       [&](std::string& e) {
         WriteFileBytes(file, "not a hive");
         return Outcome{r.LoadKey(lm, "X", file, e), e, ""};
       },
       {false, "load key from file error 1009", ""}},
      {"unload of a key that is no hive",
       [&](std::string& e) {
         return Outcome{r.UnloadKey(lm, "SOFTWARE", e), e, ""};
       },
       {false, "unload key error 87", ""}},
      {"import makes the key and takes the file's content",
       [&](std::string& e) {
         std::filesystem::remove(file);
         bool ok = r.ExportKey(lm, kKey, file, e, REG_STANDARD_FORMAT) &&
                   r.ImportKey(HKEY_CURRENT_USER, "Copy\\Of\\Korva", file, e);
         std::string value;
         r.ReadValue(HKEY_CURRENT_USER, "Copy\\Of\\Korva", "Text", value, e);
         return Outcome{ok, e,
                        value + "," + Joined(r.QuerySubKeys(HKEY_CURRENT_USER, "Copy\\Of\\Korva"))};
       },
       {true, "", "hello,alpha,Beta"}},
      {"import of a missing file",
       [&](std::string& e) {
         return Outcome{r.ImportKey(lm, "X", dir_.Sub("none.hiv"), e), e, ""};
       },
       {false, "file doesn't exist", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the same tree.
    std::filesystem::remove_all(dir_.path() + "/state/registry");
    SetUp();
    std::string error;
    EXPECT_EQ(c.run(error), c.expected);
  }
}

TEST_F(RegistryUtilsTest, CreatingAnExistingKeyWritesNothing) {
  struct stat before, after;
  const std::string tree = dir_.path() + "/state/registry/machine/tree";
  ASSERT_EQ(stat(tree.c_str(), &before), 0);
  std::string error;
  EXPECT_TRUE(registry_.CreateKey(HKEY_LOCAL_MACHINE, "software\\korva\\alpha", error));
  ASSERT_EQ(stat(tree.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(RegistryUtilsTest, TextsRoundTripAsUtf8) {
  std::string error;
  const std::string text =
      "Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x82\xac \xf0\x9f\x94\x91";
  ASSERT_TRUE(registry_.WriteValue(HKEY_CURRENT_USER, "Texts",
                                   "Gr\xc3\xbc\xc3\x9f"
                                   "e",
                                   text, error));
  std::string value;
  ASSERT_TRUE(registry_.ReadValue(HKEY_CURRENT_USER, "TEXTS",
                                  "GR\xc3\x9c\xc3\x9f"
                                  "E",
                                  value, error));
  EXPECT_EQ(value, text);
}

}  // namespace
