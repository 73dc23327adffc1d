#include "ipc/IpcCrt.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "korva/sdk/KorvaSdkConstants.h"
#include "platform/ProgramGroup.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/PemFixtures.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using korva::IpcCrt;

// As root the files can be given any group: the setting then names one
// that is not the process's own, so that the test sees it applied.
std::string GroupSettingForTest() {
  if (geteuid() != 0) return "";
  std::string name;
  setgrent();
  while (const group* entry = getgrent()) {
    if (entry->gr_gid == getegid()) continue;
    name = entry->gr_name;
    break;
  }
  endgrent();
  return name;
}

gid_t GroupOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_gid;
}

class IpcCrtTest : public ::testing::Test {
 protected:
  IpcCrtTest() {
    // What the IPC server's start makes before the material.
    std::filesystem::create_directories(folder_ + "/engineConfig");
    std::filesystem::create_directories(folder_ + "/metaData");
  }

  // The client key as a client recovers it; empty when it cannot.
  std::string RecoverClientKey() {
    EncryptResult result{reinterpret_cast<unsigned char*>(1), 5};
    IpcCrt(folder_).GetClientPri(paths_, &result);
    if (result.out == nullptr) {
      EXPECT_EQ(result.outLen, 0);
      return std::string();
    }
    EXPECT_EQ(result.outLen, IpcCrt::kClientKeyLen);
    std::string key(reinterpret_cast<const char*>(result.out));
    IpcCrt::ReleaseResult(&result);
    EXPECT_EQ(result.out, nullptr);
    return key;
  }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  ScopedEnv group_{ProgramGroup::kSettingName, GroupSettingForTest()};
  LogCapture log_;
  const std::string folder_ = dir_.Sub("state/ipc");
  const korva::KeyMaterialPaths paths_{folder_ + FComponentPath, folder_ + SFactorPath,
                                       folder_ + TMaterialPath};
};

}  // namespace

TEST_F(IpcCrtTest, MasterSideGenerationLeavesTheClientFilesAndNoServerKey) {
  IpcCrt crt(folder_);
  crt.GenerateClientCrt(paths_);
  const std::string serverKey = crt.GenerateServerCrt();

  EXPECT_EQ(FolderEntries(folder_),
            (std::vector<std::string>{"FComponent", "client.crt", "client.iv", "client.key",
                                      "engineConfig", "metaData", "root.salt", "server.crt"}));
  EXPECT_EQ(FolderEntries(Path("engineConfig")), std::vector<std::string>{"SFactor"});
  EXPECT_EQ(FolderEntries(Path("metaData")), std::vector<std::string>{"TMaterial"});

  struct Expected {
    std::string name;
    size_t size;  // 0: any
    int mode;
  } expected[] = {
      {"client.key", 4112, 0640},          {"client.iv", 16, 0640},
      {"root.salt", 16, 0640},             {"client.crt", 0, 0640},
      {"FComponent", 128, 0640},           {"engineConfig/SFactor", 128, 0640},
      {"metaData/TMaterial", 128, 0640},   {"server.crt", 0, 0644},
  };
  for (const Expected& file : expected) {
    const std::string path = Path(file.name);
    if (file.size != 0) {
      EXPECT_EQ(ReadFileBytes(path).size(), file.size) << file.name;
    }
    EXPECT_EQ(PermissionsOf(path), file.mode) << file.name;
    if (file.mode == 0640) {
      EXPECT_EQ(GroupOf(path), ProgramGroup::Id()) << file.name;
    }
  }

  // The server key exists in memory only; no file holds any private key.
  ASSERT_EQ(serverKey.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_TRUE(KeyMatchesCert(serverKey, ReadFileBytes(Path("server.crt"))));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadFileBytes(entry.path()).find("PRIVATE KEY"), std::string::npos) << entry.path();
  }

  const std::string clientKey = RecoverClientKey();
  EXPECT_TRUE(KeyMatchesCert(clientKey, ReadFileBytes(Path("client.crt")))) << log_.Dump();
  EXPECT_FALSE(KeyMatchesCert(clientKey, ReadFileBytes(Path("server.crt"))));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "file v=" + Path("client.iv") + " file s=" +
                                           Path("root.salt") + " file p= " + Path("client.key")));
}

TEST_F(IpcCrtTest, EveryStartRenewsTheMaterialButKeepsTheKeyMaterial) {
  IpcCrt(folder_).GenerateClientCrt(paths_);
  const std::string names[] = {"client.key", "client.iv", "root.salt", "client.crt"};
  std::vector<std::string> before;
  for (const std::string& name : names) before.push_back(ReadFileBytes(Path(name)));
  const std::string component = ReadFileBytes(paths_.firstComponent);

  IpcCrt(folder_).GenerateClientCrt(paths_);
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_NE(ReadFileBytes(Path(names[i])), before[i]) << names[i];
  }
  EXPECT_EQ(ReadFileBytes(paths_.firstComponent), component);
  EXPECT_TRUE(KeyMatchesCert(RecoverClientKey(), ReadFileBytes(Path("client.crt"))));
}

// A cut, padded, mixed or altered set gives no key rather than a wrong one.
TEST_F(IpcCrtTest, RecoveryRefusesFilesOfOtherSizesOrContent) {
  IpcCrt(folder_).GenerateClientCrt(paths_);
  ASSERT_FALSE(RecoverClientKey().empty()) << log_.Dump();

  auto flipped = [](std::string bytes, size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
  };
  struct Change {
    std::string file;
    std::function<std::string(const std::string&)> change;
  } changes[] = {
      {"client.key", [](const std::string& s) { return s.substr(0, 4096); }},
      {"client.key", [](const std::string& s) { return s + "x"; }},
      {"client.key", [](const std::string& s) { return s + std::string(64, '\0'); }},
      {"client.key", [&](const std::string& s) { return flipped(s, 100); }},
      {"client.key", [&](const std::string& s) { return flipped(s, s.size() - 1); }},
      {"client.iv", [](const std::string& s) { return s.substr(0, 15); }},
      {"client.iv", [](const std::string& s) { return s + "x"; }},
      {"client.iv", [&](const std::string& s) { return flipped(s, 0); }},
      {"root.salt", [](const std::string&) { return std::string(); }},
      {"root.salt", [&](const std::string& s) { return flipped(s, 15); }},
      {"metaData/TMaterial", [&](const std::string& s) { return flipped(s, 7); }},
      {"metaData/TMaterial", [](const std::string& s) { return s + "x"; }},
  };
  for (const Change& c : changes) {
    const std::string path = Path(c.file);
    const std::string original = ReadFileBytes(path);
    WriteFileBytes(path, c.change(original));
    EXPECT_EQ(RecoverClientKey(), "") << c.file;
    WriteFileBytes(path, original);
  }
  EXPECT_TRUE(KeyMatchesCert(RecoverClientKey(), ReadFileBytes(Path("client.crt"))));

  std::filesystem::remove(Path("client.key"));
  EXPECT_EQ(RecoverClientKey(), "");
}

TEST_F(IpcCrtTest, WithoutKeyMaterialTheClientKeyIsNotWritten) {
  // A first component without the other two is a partial set: refused.
  WriteFileBytes(paths_.firstComponent, std::string(128, 'a'));
  IpcCrt(folder_).GenerateClientCrt(paths_);

  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR,
                       "GenerateClientCrt: no key material, the client key is not written."))
      << log_.Dump();
  EXPECT_EQ(FolderEntries(folder_),
            (std::vector<std::string>{"FComponent", "client.crt", "engineConfig", "metaData"}));
  EXPECT_TRUE(FolderEntries(Path("engineConfig")).empty());
  EXPECT_EQ(RecoverClientKey(), "");
}
