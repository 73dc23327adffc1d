#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/RegistryHiveFile.h"
#include "platform/RegistryStore.h"
#include "platform/ScopedRegistryKey.h"
#include "support/ChildRun.h"
#include "support/FileFixtures.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class RegistryStoreTest : public ::testing::Test {
 protected:
  std::string Registry() const { return dir_.path() + "/state/registry"; }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
};

uint32_t SetText(HKEY key, std::u16string_view name, std::u16string_view text,
                 uint32_t type = REG_SZ) {
  std::u16string data(text);
  return RegistryStore::SetValue(key, name, type, reinterpret_cast<const uint8_t*>(data.c_str()),
                                 static_cast<uint32_t>((data.size() + 1) * 2));
}

uint32_t SetBytes(HKEY key, std::u16string_view name, uint32_t type, const std::string& bytes) {
  return RegistryStore::SetValue(key, name, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<uint32_t>(bytes.size()));
}

// The data of a value as bytes; empty on failure.
std::string QueryBytes(HKEY key, std::u16string_view name, uint32_t* type = nullptr) {
  uint32_t size = 0;
  if (RegistryStore::QueryValue(key, name, type, nullptr, &size) != ERROR_SUCCESS) return "";
  std::string data(size, '\0');
  if (RegistryStore::QueryValue(key, name, type, reinterpret_cast<uint8_t*>(data.data()), &size) !=
      ERROR_SUCCESS) {
    return "";
  }
  return data;
}

std::string Utf16Bytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

std::vector<std::u16string> SubkeyNames(HKEY key) {
  std::vector<std::u16string> names;
  for (uint32_t index = 0;; ++index) {
    char16_t name[256];
    uint32_t units = 256;
    if (RegistryStore::EnumKey(key, index, name, &units) != ERROR_SUCCESS) break;
    names.emplace_back(name, units);
  }
  return names;
}

// Every file and folder below `folder`.
std::vector<std::string> TreeEntries(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    entries.push_back(entry.path().string());
  }
  return entries;
}

TEST_F(RegistryStoreTest, NamesIgnoreLetterCaseAndKeepTheirOwn) {
  ScopedRegistryKey key;
  uint32_t disposition = 0;
  ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Korva\u00c4", KEY_ALL_ACCESS,
                                     key.receive(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetText(key.get(), u"InstallPath", u"/opt/korva"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key.get(), u"INSTALLPATH", u"/srv/korva"), ERROR_SUCCESS);

  ScopedRegistryKey again;
  ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\korva\u00e4", KEY_READ,
                                     again.receive(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(QueryBytes(again.get(), u"installpath"),
            Utf16Bytes(std::u16string(u"/srv/korva") + u'\0'));

  char16_t name[64];
  uint32_t units = 64;
  ASSERT_EQ(RegistryStore::EnumValue(again.get(), 0, name, &units, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, units), u"InstallPath");
  ScopedRegistryKey software;
  ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, u"software", KEY_READ, software.receive()),
            ERROR_SUCCESS);
  // "Microsoft" holds values the system answers for.
  EXPECT_EQ(SubkeyNames(software.get()),
            (std::vector<std::u16string>{u"Korva\u00c4", u"Microsoft"}));
}

TEST_F(RegistryStoreTest, BuffersFollowTheRegistryConventions) {
  ScopedRegistryKey key;
  ASSERT_EQ(
      RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, u"K", KEY_ALL_ACCESS, key.receive(), nullptr),
      ERROR_SUCCESS);
  for (const char16_t* sub : {u"zeta", u"Alpha", u"beta"}) {
    ScopedRegistryKey child;
    ASSERT_EQ(RegistryStore::CreateKey(key.get(), sub, KEY_ALL_ACCESS, child.receive(), nullptr),
              ERROR_SUCCESS);
  }
  ASSERT_EQ(SetBytes(key.get(), u"second", REG_BINARY, "12345"), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key.get(), u"first", REG_BINARY, "1"), ERROR_SUCCESS);

  // Subkeys in name order, values in creation order.
  EXPECT_EQ(SubkeyNames(key.get()), (std::vector<std::u16string>{u"Alpha", u"beta", u"zeta"}));
  char16_t name[8];
  uint32_t units = 8;
  uint8_t data[8];
  uint32_t size = sizeof(data);
  uint32_t type = 0;
  ASSERT_EQ(RegistryStore::EnumValue(key.get(), 0, name, &units, &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, units), u"second");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "12345");
  EXPECT_EQ(type, REG_BINARY);
  units = 6;  // "second" and its terminator need 7
  EXPECT_EQ(RegistryStore::EnumValue(key.get(), 0, name, &units, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  units = 8;
  EXPECT_EQ(RegistryStore::EnumValue(key.get(), 2, name, &units, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  units = 5;  // "Alpha" and its terminator need 6
  EXPECT_EQ(RegistryStore::EnumKey(key.get(), 0, name, &units), ERROR_MORE_DATA);

  // A size query, a buffer too small (the size is reported), a fitting one.
  size = 0;
  ASSERT_EQ(RegistryStore::QueryValue(key.get(), u"second", nullptr, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  size = 4;
  EXPECT_EQ(RegistryStore::QueryValue(key.get(), u"second", nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(RegistryStore::QueryValue(key.get(), u"missing", nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);

  RegistryStore::KeyInfo info;
  ASSERT_EQ(RegistryStore::QueryInfoKey(key.get(), &info), ERROR_SUCCESS);
  EXPECT_EQ(info.subkeys, 3u);
  EXPECT_EQ(info.max_subkey_name, 5u);
  EXPECT_EQ(info.values, 2u);
  EXPECT_EQ(info.max_value_name, 6u);
  EXPECT_EQ(info.max_value_data, 5u);
}

TEST_F(RegistryStoreTest, GetValueRestrictsTypesAndTerminatesTexts) {
  ScopedRegistryKey key;
  ASSERT_EQ(
      RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, u"K", KEY_ALL_ACCESS, key.receive(), nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key.get(), u"dword", REG_DWORD, std::string("\x2a\0\0\0", 4)), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key.get(), u"short", REG_DWORD, "ab"), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key.get(), u"bare", REG_SZ, Utf16Bytes(u"ab")), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key.get(), u"list", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b", 3))),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(key.get(), u"expand", u"%HOME%", REG_EXPAND_SZ), ERROR_SUCCESS);

  struct Case {
    const char16_t* name;
    uint32_t flags;
    uint32_t status;
    std::string data;
  };
  const Case cases[] = {
      {u"dword", RRF_RT_REG_DWORD, ERROR_SUCCESS, std::string("\x2a\0\0\0", 4)},
      {u"dword", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, ""},
      {u"short", RRF_RT_ANY, ERROR_DATATYPE_MISMATCH, ""},
      {u"bare", RRF_RT_REG_SZ, ERROR_SUCCESS, Utf16Bytes(std::u16string(u"ab\0", 3))},
      {u"list", RRF_RT_ANY, ERROR_SUCCESS, Utf16Bytes(std::u16string(u"a\0b\0\0", 5))},
      {u"expand", RRF_RT_ANY | RRF_NOEXPAND, ERROR_SUCCESS,
       Utf16Bytes(std::u16string(u"%HOME%\0", 7))},
      {u"expand", RRF_RT_ANY, ERROR_NOT_SUPPORTED, ""},
      {u"expand", RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER, ""},
      {u"missing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    std::string data(64, '\x55');
    uint32_t size = static_cast<uint32_t>(data.size());
    uint32_t status = RegistryStore::GetValue(HKEY_LOCAL_MACHINE, u"K", c.name, c.flags, nullptr,
                                              data.data(), &size);
    EXPECT_EQ(status, c.status) << static_cast<int>(c.flags);
    if (status == ERROR_SUCCESS) {
      EXPECT_EQ(data.substr(0, size), c.data);
    }
  }
  uint32_t value = 0xFFFFFFFF;
  uint32_t size = sizeof(value);
  EXPECT_EQ(RegistryStore::GetValue(HKEY_LOCAL_MACHINE, u"K", u"bare",
                                    RRF_RT_REG_DWORD | RRF_ZEROONFAILURE, nullptr, &value, &size),
            ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(value, 0u);
}

TEST_F(RegistryStoreTest, KeysAndTreesAreDeleted) {
  ScopedRegistryKey tree;
  ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, u"Tree\\A\\B", KEY_ALL_ACCESS,
                                     tree.receive(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(tree.get(), u"v", u"x"), ERROR_SUCCESS);

  EXPECT_EQ(RegistryStore::DeleteTree(HKEY_LOCAL_MACHINE, u"Tree\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegistryStore::DeleteValue(tree.get(), u"missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegistryStore::DeleteTree(HKEY_LOCAL_MACHINE, u"tree\\a"), ERROR_SUCCESS);
  // The open handle now names a deleted key.
  EXPECT_EQ(SetText(tree.get(), u"v", u"y"), ERROR_KEY_DELETED);
  EXPECT_EQ(QueryBytes(tree.get(), u"v"), "");
  ScopedRegistryKey parent;
  ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, u"Tree", KEY_ALL_ACCESS, parent.receive()),
            ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(parent.get()).empty());

  // Without a sub-key the content goes and the key stays; a hive's root
  // cannot be deleted.
  ASSERT_EQ(SetText(parent.get(), u"w", u"x"), ERROR_SUCCESS);
  EXPECT_EQ(RegistryStore::DeleteTree(parent.get(), u""), ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(parent.get(), u"w"), "");
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, u"w", u"x"), ERROR_SUCCESS);
  EXPECT_EQ(RegistryStore::DeleteTree(HKEY_USERS, RegistryStore::CurrentUserSid()),
            ERROR_ACCESS_DENIED);

  EXPECT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, u"\\Tree", KEY_READ, parent.receive()),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegistryStore::CloseKey(reinterpret_cast<HKEY>(0x7777)), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryStoreTest, CurrentUserIsTheCallersHiveUnderUsers) {
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, u"Lang", u"de"), ERROR_SUCCESS);
  ScopedRegistryKey mine;
  ASSERT_EQ(
      RegistryStore::OpenKey(HKEY_USERS, RegistryStore::CurrentUserSid(), KEY_READ, mine.receive()),
      ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(mine.get(), u"Lang"), Utf16Bytes(std::u16string(u"de\0", 3)));

  // Every direct subkey of HKEY_USERS is a hive of its own; names from
  // outside never become paths.
  const std::u16string hostile = u"../../escaped";
  ScopedRegistryKey other;
  ASSERT_EQ(RegistryStore::CreateKey(HKEY_USERS, hostile + u"\\Software", KEY_ALL_ACCESS,
                                     other.receive(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(other.get(), u"v", u"x"), ERROR_SUCCESS);
  std::vector<std::u16string> expected = {hostile, RegistryStore::CurrentUserSid()};
  EXPECT_EQ(SubkeyNames(HKEY_USERS), expected);
  EXPECT_FALSE(fs::exists(dir_.path() + "/escaped"));
  EXPECT_FALSE(fs::exists(dir_.path() + "/state/escaped"));
  for (const std::string& entry : TreeEntries(dir_.path())) {
    EXPECT_EQ(entry.find("escaped"), std::string::npos) << entry;
  }
  EXPECT_EQ(RegistryStore::OpenKey(HKEY_USERS, u"S-1-22-1-4242", KEY_READ, other.receive()),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetText(HKEY_USERS, u"v", u"x"), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryStoreTest, HivesAreSavedRestoredLoadedAndUnloaded) {
  ScopedRegistryKey key;
  ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Korva\\Sub", KEY_ALL_ACCESS,
                                     key.receive(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(key.get(), u"v", u"saved"), ERROR_SUCCESS);
  ScopedRegistryKey korva;
  ASSERT_EQ(
      RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, u"Software\\Korva", KEY_READ, korva.receive()),
      ERROR_SUCCESS);
  const std::string file = dir_.Sub("korva.hiv");
  ASSERT_EQ(RegistryStore::SaveKey(korva.get(), file, REG_STANDARD_FORMAT), ERROR_SUCCESS);
  EXPECT_EQ(PermissionsOf(file), 0600);
  EXPECT_EQ(RegistryStore::SaveKey(korva.get(), file, REG_STANDARD_FORMAT), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(RegistryStore::SaveKey(korva.get(), dir_.Sub("x.hiv"), 3), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(fs::exists(dir_.Sub("x.hiv")));

  // Loaded: the file is the key, and changes go to the file.
  ASSERT_EQ(RegistryStore::LoadKey(HKEY_LOCAL_MACHINE, u"Mounted", file), ERROR_SUCCESS);
  EXPECT_EQ(RegistryStore::LoadKey(HKEY_LOCAL_MACHINE, u"mounted", file), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(RegistryStore::LoadKey(HKEY_LOCAL_MACHINE, u"Software", file), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(RegistryStore::LoadKey(HKEY_CURRENT_USER, u"Other", file), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegistryStore::LoadKey(HKEY_LOCAL_MACHINE, u"A\\B", file), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE),
            (std::vector<std::u16string>{u"HARDWARE", u"Mounted", u"Software", u"SYSTEM"}));
  ScopedRegistryKey mounted;
  ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, u"MOUNTED\\Sub", KEY_ALL_ACCESS,
                                   mounted.receive()),
            ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(mounted.get(), u"v"), Utf16Bytes(std::u16string(u"saved\0", 6)));
  ASSERT_EQ(SetText(mounted.get(), u"added", u"later"), ERROR_SUCCESS);
  EXPECT_EQ(RegistryStore::UnloadKey(HKEY_LOCAL_MACHINE, u"Software"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegistryStore::UnloadKey(HKEY_LOCAL_MACHINE, u"Nothing"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegistryStore::UnloadKey(HKEY_LOCAL_MACHINE, u"Mounted"), ERROR_SUCCESS);
  EXPECT_EQ(SetText(mounted.get(), u"gone", u"x"), ERROR_KEY_DELETED);
  EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE),
            (std::vector<std::u16string>{u"HARDWARE", u"Software", u"SYSTEM"}));
  EXPECT_TRUE(fs::is_empty(Registry() + "/loaded/HKLM"));
  RegistryKeyNode saved;
  ASSERT_EQ(RegistryHiveFile::ReadTree(file, &saved), ERROR_SUCCESS);
  EXPECT_EQ(saved.name(), u"Korva");
  ASSERT_NE(saved.Find({u"Sub"}), nullptr);
  EXPECT_NE(saved.Find({u"Sub"})->FindValue(u"added"), nullptr);

  // Restored: the key keeps its name and takes the file's content.
  ScopedRegistryKey target;
  ASSERT_EQ(RegistryStore::CreateKey(HKEY_CURRENT_USER, u"Restored", KEY_ALL_ACCESS,
                                     target.receive(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(target.get(), u"old", u"x"), ERROR_SUCCESS);
  ASSERT_EQ(RegistryStore::RestoreKey(target.get(), file, REG_FORCE_RESTORE), ERROR_SUCCESS);
  EXPECT_EQ(QueryBytes(target.get(), u"old"), "");
  EXPECT_EQ(SubkeyNames(target.get()), std::vector<std::u16string>{u"Sub"});
  EXPECT_EQ(RegistryStore::RestoreKey(target.get(), dir_.Sub("missing.hiv"), 0),
            ERROR_FILE_NOT_FOUND);
  WriteFileBytes(dir_.Sub("bad.hiv"), "KORVAHIV garbage");
  EXPECT_EQ(RegistryStore::RestoreKey(target.get(), dir_.Sub("bad.hiv"), 0), ERROR_BADDB);
  EXPECT_EQ(RegistryStore::LoadKey(HKEY_USERS, u"Bad", dir_.Sub("bad.hiv")), ERROR_BADDB);
}

// The broken-hive notices of a test, kept.
std::vector<std::pair<std::string, std::string>> g_broken;
void KeepBroken(const std::string& path, const std::string& aside) {
  g_broken.emplace_back(path, aside);
}

// A damaged hive of the store is refused to the call that meets it, by a
// read or a write, and set aside with its bytes kept and a notice naming
// both files; later calls find an empty hive. A hive file loaded from
// elsewhere is only refused, and stays where it is.
TEST_F(RegistryStoreTest, ADamagedHiveIsRefusedOnceAndKeptAside) {
  RegistryHiveFile::SetBrokenNotice(KeepBroken);
  g_broken.clear();
  const std::string tree = Registry() + "/machine/tree";
  uint32_t size = 0;
  const auto query = [&] {
    return RegistryStore::QueryValue(HKEY_LOCAL_MACHINE, u"v", nullptr, nullptr, &size);
  };
  for (const bool by_write : {false, true}) {
    SCOPED_TRACE(by_write ? "met by a write" : "met by a read");
    ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"v", u"x"), ERROR_SUCCESS);
    WriteFileBytes(tree, "not a hive");
    g_broken.clear();
    EXPECT_EQ(by_write ? SetText(HKEY_LOCAL_MACHINE, u"v", u"y") : query(), ERROR_BADDB);
    ASSERT_EQ(g_broken.size(), 1u);
    EXPECT_EQ(g_broken[0].first, tree);
    EXPECT_TRUE(g_broken[0].second.starts_with(tree + ".broken-")) << g_broken[0].second;
    EXPECT_EQ(ReadFileBytes(g_broken[0].second), "not a hive");
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(query(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, u"w", u"z"), ERROR_SUCCESS);
    EXPECT_EQ(g_broken.size(), 1u);
  }
  // Two in one second are both kept.
  size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(Registry() + "/machine")) {
    kept += entry.path().filename().string().starts_with("tree.broken-");
  }
  EXPECT_EQ(kept, 2u);

  WriteFileBytes(dir_.Sub("bad.hiv"), "KORVAHIV garbage");
  g_broken.clear();
  EXPECT_EQ(RegistryStore::LoadKey(HKEY_USERS, u"Bad", dir_.Sub("bad.hiv")), ERROR_BADDB);
  EXPECT_EQ(ReadFileBytes(dir_.Sub("bad.hiv")), "KORVAHIV garbage");
  EXPECT_TRUE(g_broken.empty());
  RegistryHiveFile::SetBrokenNotice(nullptr);
}

TEST_F(RegistryStoreTest, AnotherProcessSeesWhatOneWrote) {
  ScopedRegistryKey key;
  ASSERT_EQ(RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Korva", KEY_ALL_ACCESS,
                                     key.receive(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(key.get(), u"FromParent", u"parent wrote this"), ERROR_SUCCESS);
  EXPECT_EQ(ChildRun({KORVA_TEST_CHILD, "reg-get", "software\\korva", "fromparent"}).Output(),
            "parent wrote this");
  EXPECT_EQ(
      ChildRun({KORVA_TEST_CHILD, "reg-set", "SOFTWARE\\Korva", "FromChild", "child wrote this"})
          .Output(),
      "ok");
  EXPECT_EQ(QueryBytes(key.get(), u"FromChild"),
            Utf16Bytes(std::u16string(u"child wrote this") + u'\0'));
}

TEST_F(RegistryStoreTest, WritersOfOneHiveLoseNothing) {
  // Each write replaces the whole hive; without the writers' lock the two
  // children would overwrite each other's values.
  ChildRun first({KORVA_TEST_CHILD, "reg-fill", "Fill", "first", "60"});
  ChildRun second({KORVA_TEST_CHILD, "reg-fill", "Fill", "second", "60"});
  ASSERT_EQ(first.Output(), "ok");
  ASSERT_EQ(second.Output(), "ok");
  ScopedRegistryKey key;
  ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, u"Fill", KEY_READ, key.receive()),
            ERROR_SUCCESS);
  RegistryStore::KeyInfo info;
  ASSERT_EQ(RegistryStore::QueryInfoKey(key.get(), &info), ERROR_SUCCESS);
  EXPECT_EQ(info.values, 120u);
}

TEST_F(RegistryStoreTest, AWriterKilledMidWriteLeavesTheOldValueOrTheNew) {
  constexpr size_t kLength = 200000;  // a hive of about 400 kB per write
  for (int round = 0; round < 5; ++round) {
    ChildRun churn({KORVA_TEST_CHILD, "reg-churn", "Churn", "v", std::to_string(kLength)});
    for (int writes = 0; writes < 3 + round; ++writes) ASSERT_FALSE(churn.ReadLine().empty());
    ASSERT_EQ(kill(churn.child()->pid(), SIGKILL), 0);
    churn.child()->Wait(ChildProcess::kInfinite);

    ScopedRegistryKey key;
    ASSERT_EQ(RegistryStore::OpenKey(HKEY_LOCAL_MACHINE, u"Churn", KEY_READ, key.receive()),
              ERROR_SUCCESS);
    const std::string data = QueryBytes(key.get(), u"v");
    ASSERT_EQ(data.size(), (kLength + 1) * 2);
    const std::u16string text(reinterpret_cast<const char16_t*>(data.data()), kLength);
    EXPECT_TRUE(text == std::u16string(kLength, u'A') || text == std::u16string(kLength, u'B'));
  }
}

TEST_F(RegistryStoreTest, NonRootWriterToTheMachineHiveIsDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Shared", u"root's"), ERROR_SUCCESS);
  // The test folders are private; let the other user reach the store.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir_.path() + "/state").c_str(), 0755), 0);
  std::optional<UserToken> nobody = UserToken::ForUid(65534);
  ASSERT_TRUE(nobody);

  EXPECT_EQ(ChildRun({KORVA_TEST_CHILD, "reg-get", "", "Shared"}, nobody).Output(), "root's");
  EXPECT_EQ(ChildRun({KORVA_TEST_CHILD, "reg-set", "", "Shared", "mine"}, nobody).Output(),
            "error: open key error 5");
  // The key that a text write would make is refused quietly, so the write
  // finds no key.
  EXPECT_EQ(ChildRun({KORVA_TEST_CHILD, "reg-set", "New\\Key", "v", "mine"}, nobody).Output(),
            "error: open key error 2");
  EXPECT_EQ(QueryBytes(HKEY_LOCAL_MACHINE, u"Shared"),
            Utf16Bytes(std::u16string(u"root's") + u'\0'));
}

}  // namespace
