#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/RegUtils.h"
#include "platform/LastError.h"
#include "platform/RegistryStore.h"
#include "platform/ScopedRegistryKey.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Korva";

class RegUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScopedRegistryKey key;
    ASSERT_EQ(
        RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, key.receive(), nullptr),
        ERROR_SUCCESS);
  }

  // The stored bytes of a value as UTF-16 units, and its type.
  std::u16string Stored(const std::u16string& name, uint32_t* type = nullptr) {
    ScopedRegistryKey key;
    EXPECT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, kKey, KEY_READ, key.receive()),
              ERROR_SUCCESS);
    std::u16string units(8192, u'\0');
    uint32_t size = 8192 * 2;
    EXPECT_EQ(RegistryStore::QueryValue(key.get(), name, type,
                                        reinterpret_cast<uint8_t*>(units.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size % 2, 0u);
    return units.substr(0, size / 2);
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  RegUtils reg_{HKEY_LOCAL_MACHINE};
};

TEST_F(RegUtilsTest, TextsUpTo8192BytesAreRead) {
  ASSERT_EQ(reg_.WriteString(kKey, u"Fits", std::u16string(4095, u'x'), REG_SZ), 0);
  ASSERT_EQ(reg_.WriteString(kKey, u"TooLong", std::u16string(4096, u'y'), REG_SZ), 0);
  std::u16string out = u"before";
  EXPECT_EQ(reg_.ReadString(kKey, u"Fits", out), 0);
  EXPECT_EQ(out, std::u16string(4095, u'x'));
  out = u"before";
  EXPECT_EQ(reg_.ReadString(kKey, u"TooLong", out), static_cast<int32_t>(ERROR_MORE_DATA));
  EXPECT_EQ(reg_.ReadString(kKey, u"Missing", out), 2);
  EXPECT_EQ(reg_.ReadString(u"SOFTWARE\\Nope", u"Fits", out), 2);
  EXPECT_EQ(out, u"before");
}

TEST_F(RegUtilsTest, StoredBytesAreTheTextsWithTheirZeroUnits) {
  ASSERT_EQ(reg_.WriteString(kKey, u"One", u"x", REG_EXPAND_SZ), 0);
  ASSERT_EQ(reg_.WriteMultiString(kKey, u"Empty", {}), 0);
  ASSERT_EQ(reg_.WriteMultiString(kKey, u"Two", {u"a", u"bc"}), 0);
  uint32_t type = 0;
  EXPECT_EQ(Stored(u"One", &type), std::u16string(u"x\0", 2));  // 4 bytes
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(Stored(u"Empty", &type), std::u16string(u"\0", 1));       // 2 bytes
  EXPECT_EQ(Stored(u"Two", &type), std::u16string(u"a\0bc\0\0", 6));  // 12 bytes
  EXPECT_EQ(type, REG_MULTI_SZ);
}

TEST_F(RegUtilsTest, ListsAreReadOnlyFromMultiStringValues) {
  ASSERT_EQ(reg_.WriteMultiString(kKey, u"Two", {u"a", u"bc"}), 0);
  ASSERT_EQ(reg_.WriteString(kKey, u"Single", u"a", REG_SZ), 0);
  std::vector<std::u16string> out = {u"kept"};
  EXPECT_EQ(reg_.ReadMultiString(kKey, u"Single", out), -1);
  EXPECT_EQ(out, std::vector<std::u16string>{u"kept"});
  EXPECT_EQ(reg_.ReadMultiString(kKey, u"Two", out), 0);
  EXPECT_EQ(out, (std::vector<std::u16string>{u"kept", u"a", u"bc"}));
  EXPECT_EQ(reg_.ReadMultiString(kKey, u"Missing", out), 2);
}

TEST_F(RegUtilsTest, NumbersAndDeletes) {
  const uint32_t number = 0xC0FFEE;
  ASSERT_EQ(reg_.WriteDword(kKey, u"UBR", &number), 0);
  uint32_t value = 0;
  EXPECT_EQ(reg_.ReadDword(kKey, u"ubr", value), 0);
  EXPECT_EQ(value, number);
  ASSERT_EQ(reg_.WriteString(kKey, u"Text", u"1", REG_SZ), 0);
  EXPECT_EQ(reg_.ReadDword(kKey, u"Text", value), static_cast<int32_t>(ERROR_UNSUPPORTED_TYPE));

  EXPECT_EQ(reg_.DeleteValue(kKey, u"UBR"), 0);
  EXPECT_EQ(reg_.DeleteValue(kKey, u"UBR"), 2);
  // Writes never make a key.
  EXPECT_EQ(reg_.WriteDword(u"SOFTWARE\\Nope", u"UBR", &number), 2);
  EXPECT_EQ(reg_.WriteString(u"SOFTWARE\\Nope", u"T", u"x", REG_SZ), 2);
  ScopedRegistryKey key;
  EXPECT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nope", KEY_READ, key.receive()),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
