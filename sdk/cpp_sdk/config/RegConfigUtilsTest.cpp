#include "config/RegConfigUtils.h"

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/RegistryStore.h"
#include "platform/ScopedRegistryKey.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\Korva\\Config";

class RegConfigUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScopedRegistryKey key;
    ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Korva\\Config",
                                       KEY_ALL_ACCESS, key.receive(), nullptr),
              ERROR_SUCCESS);
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  RegConfigUtils config_;
};

TEST_F(RegConfigUtilsTest, Table) {
  // A missing value: 2, and the caller's text stays.
  std::string text = "kept";
  EXPECT_EQ(config_.GetStringValue(kKey, "Missing", text, "/etc/reg_config.ini"), 2);
  EXPECT_EQ(text, "kept");

  struct Write {
    const char* value;
    int32_t result;
  };
  for (const Write& w : {Write{"4294967295", 0}, Write{"4294967296", -1}, Write{"-1", -1},
                         Write{"abc", -1}}) {
    SCOPED_TRACE(w.value);
    EXPECT_EQ(config_.SetValue(kKey, std::string("N") + w.value, w.value, 4, "/nowhere.ini"),
              w.result);
    uint32_t number = 0;
    EXPECT_EQ(config_.GetDwordValue(u"SOFTWARE\\Korva\\Config",
                                    u"N" + std::u16string(w.value, w.value + strlen(w.value)),
                                    number),
              w.result == 0 ? 0 : 2);
    if (w.result == 0) {
      EXPECT_EQ(number, 4294967295u);
    }
  }

  // An empty string value is two bytes: the terminating NUL.
  ASSERT_EQ(config_.SetValue(kKey, "Empty", "", 1, "/etc/reg_config.ini"), 0);
  ScopedRegistryKey key;
  ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Korva\\Config", KEY_READ,
                                   key.receive()),
            ERROR_SUCCESS);
  uint8_t data[8];
  uint32_t size = sizeof(data);
  uint32_t type = 0;
  ASSERT_EQ(RegistryStore::QueryValue(key.get(), u"Empty", &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(type, 1u);
  text = "x";
  EXPECT_EQ(config_.GetStringValue(kKey, "Empty", text, "/etc/reg_config.ini"), 0);
  EXPECT_EQ(text, "");

  // A multi-string read of a string value adds nothing.
  std::vector<std::u16string> list{u"old"};
  EXPECT_EQ(config_.GetMultiStringValue(kKey, "Empty", list), -1);
  EXPECT_EQ(list, std::vector<std::u16string>{u"old"});

  // Keys are never created.
  EXPECT_EQ(config_.SetValue("SOFTWARE\\Korva\\Missing", "V", "t", 1, ""), 2);

  // Multi-strings round-trip; a value can be deleted.
  EXPECT_EQ(config_.SetMultiStringValue(kKey, "Multi", {u"a", u"b"}), 0);
  list.clear();
  EXPECT_EQ(config_.GetMultiStringValue(kKey, "Multi", list), 0);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(config_.DeleteValue(kKey, "Multi"), 0);
  EXPECT_EQ(config_.DeleteValue(kKey, "Multi"), 2);
}

}  // namespace
