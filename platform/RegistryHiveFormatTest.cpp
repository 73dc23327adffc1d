#include <gtest/gtest.h>

#include <string>

#include "platform/RegistryHiveFormat.h"

namespace {

RegistryKeyNode SampleHive() {
  RegistryKeyNode root(u"Korva");
  root.SetValue(u"Zeta", 1, std::string("z\0\0\0", 4));
  root.SetValue(u"alpha", 3, std::string("\x00\xff\x10", 3));
  root.SetValue(u"", 4, std::string("\x07\0\0\0", 4));
  bool created = false;
  RegistryKeyNode& sub = root.AddSubkey(u"Sub\u00c4", &created);
  sub.SetValue(u"Empty", 1, "");
  sub.AddSubkey(u"leaf", &created);
  root.AddSubkey(u"apple", &created);
  return root;
}

void ExpectSameTree(const RegistryKeyNode& a, const RegistryKeyNode& b) {
  EXPECT_EQ(a.name(), b.name());
  ASSERT_EQ(a.values().size(), b.values().size());
  for (size_t i = 0; i < a.values().size(); ++i) {
    EXPECT_EQ(a.values()[i].name, b.values()[i].name);
    EXPECT_EQ(a.values()[i].type, b.values()[i].type);
    EXPECT_EQ(a.values()[i].data, b.values()[i].data);
  }
  ASSERT_EQ(a.subkeys().size(), b.subkeys().size());
  for (size_t i = 0; i < a.subkeys().size(); ++i) ExpectSameTree(a.subkeys()[i], b.subkeys()[i]);
}

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

void PutName(std::string& out, std::u16string_view name) {
  PutU32(out, static_cast<uint32_t>(name.size()));
  for (char16_t unit : name) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
}

std::string Header() {
  std::string out("KORVAHIV");
  PutU32(out, 1);
  return out;
}

}  // namespace

TEST(RegistryHiveFormatTest, RoundTripKeepsNamesOrderTypesAndBytes) {
  const RegistryKeyNode hive = SampleHive();
  RegistryKeyNode parsed;
  ASSERT_TRUE(RegistryHiveFormat::Parse(RegistryHiveFormat::Serialize(hive), &parsed));
  ExpectSameTree(hive, parsed);
  // Values in creation order, subkeys in folded-name order.
  EXPECT_EQ(parsed.values()[0].name, u"Zeta");
  EXPECT_EQ(parsed.subkeys()[0].name(), u"apple");
  EXPECT_EQ(parsed.subkeys()[1].name(), u"Sub\u00c4");
}

TEST(RegistryHiveFormatTest, EveryCutOrExtendedFileIsRefused) {
  const std::string bytes = RegistryHiveFormat::Serialize(SampleHive());
  RegistryKeyNode parsed;
  for (size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(RegistryHiveFormat::Parse(bytes.substr(0, length), &parsed)) << length;
  }
  EXPECT_FALSE(RegistryHiveFormat::Parse(bytes + '\0', &parsed));
}

TEST(RegistryHiveFormatTest, MalformedHivesAreRefused) {
  auto key_with_two_subkeys = [](std::u16string_view a, std::u16string_view b) {
    std::string out = Header();
    PutName(out, u"root");
    PutU32(out, 0);
    PutU32(out, 2);
    for (std::u16string_view name : {a, b}) {
      PutName(out, name);
      PutU32(out, 0);
      PutU32(out, 0);
    }
    return out;
  };
  auto key_with_two_values = [](std::u16string_view a, std::u16string_view b) {
    std::string out = Header();
    PutName(out, u"root");
    PutU32(out, 2);
    for (std::u16string_view name : {a, b}) {
      PutName(out, name);
      PutU32(out, 1);
      PutU32(out, 0);
    }
    PutU32(out, 0);
    return out;
  };
  auto nested = [](int depth) {
    std::string out = Header();
    for (int i = 0; i <= depth; ++i) {
      PutName(out, u"k");
      PutU32(out, 0);
      PutU32(out, i < depth ? 1 : 0);
    }
    return out;
  };
  std::string huge_value = Header();
  PutName(huge_value, u"root");
  PutU32(huge_value, 1);
  PutName(huge_value, u"v");
  PutU32(huge_value, 3);
  PutU32(huge_value, 0xFFFFFFFF);
  std::string long_name = Header();
  PutName(long_name, std::u16string(256, u'n'));
  PutU32(long_name, 0);
  PutU32(long_name, 0);
  std::string other_version = key_with_two_subkeys(u"a", u"b");
  other_version[8] = 2;

  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"distinct subkeys", key_with_two_subkeys(u"a", u"b"), true},
      {"subkeys differing in case only", key_with_two_subkeys(u"Run", u"RUN"), false},
      {"empty subkey name", key_with_two_subkeys(u"", u"b"), false},
      {"values differing in case only", key_with_two_values(u"Path", u"pATH"), false},
      {"data longer than the file", huge_value, false},
      {"key name of 256 units", long_name, false},
      {"other format version", other_version, false},
      {"other magic", "KORVAHIX" + other_version.substr(8), false},
      {"512 levels below the root", nested(512), true},
      {"513 levels below the root", nested(513), false},
  };
  for (const Case& c : cases) {
    RegistryKeyNode parsed;
    EXPECT_EQ(RegistryHiveFormat::Parse(c.bytes, &parsed), c.valid) << c.what;
  }
}

TEST(RegistryKeyNodeTest, ManyValuesOfOneKeyAreFoundByAnyCaseAndKeepTheirOrder) {
  RegistryKeyNode key(u"Big");
  constexpr int kValues = 60000;
  for (int i = 0; i < kValues; ++i) {
    const std::string name = "Value" + std::to_string(i);
    key.SetValue(std::u16string(name.begin(), name.end()), 4, std::to_string(i));
  }
  RegistryKeyNode parsed;
  ASSERT_TRUE(RegistryHiveFormat::Parse(RegistryHiveFormat::Serialize(key), &parsed));
  ASSERT_EQ(parsed.values().size(), static_cast<size_t>(kValues));
  EXPECT_EQ(parsed.values()[kValues - 1].name, u"Value59999");
  ASSERT_NE(parsed.FindValue(u"vALUE12345"), nullptr);
  EXPECT_EQ(parsed.FindValue(u"vALUE12345")->data, "12345");

  // Removing one moves the later ones up; each is still found.
  EXPECT_TRUE(parsed.RemoveValue(u"value0"));
  EXPECT_EQ(parsed.FindValue(u"Value0"), nullptr);
  EXPECT_EQ(parsed.values()[0].name, u"Value1");
  parsed.SetValue(u"VALUE59999", 1, "changed");
  EXPECT_EQ(parsed.values().back().data, "changed");
  EXPECT_EQ(parsed.values().back().name, u"Value59999");
  EXPECT_EQ(parsed.values().size(), static_cast<size_t>(kValues - 1));
}

TEST(RegistryKeyNodeTest, PathsSplitAtBackslashes) {
  EXPECT_EQ(SplitRegistryPath(u""), std::vector<std::u16string>{});
  EXPECT_EQ(SplitRegistryPath(u"a\\b\\"), (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(SplitRegistryPath(u"a/b"), std::vector<std::u16string>{u"a/b"});
  EXPECT_FALSE(SplitRegistryPath(u"\\a"));
  EXPECT_FALSE(SplitRegistryPath(u"a\\\\b"));
  EXPECT_FALSE(SplitRegistryPath(std::u16string(256, u'x')));
  EXPECT_TRUE(RegistryNamesEqual(u"\u00e4rger Run", u"\u00c4RGER run"));
  EXPECT_FALSE(RegistryNamesEqual(u"Run", u"Runs"));
}
