#include "file/PredefineDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "file/SystemFolderProvider.h"
#include "platform/RuntimeFolders.h"
#include "platform/UserToken.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

UserFolders FoldersUnder(const std::string& home) {
  return {home, home + "/.config", home + "/.local/share", home + "/.cache"};
}

// Answers from its fields, as the tests set them.
class FakeFolderProvider : public IFolderProvider {
 public:
  std::string program_root = "/opt/korva";
  std::string state_dir = "/var/lib/korva";
  uint32_t active_session = 0;
  bool session_known = true;
  UserFolders session_user = FoldersUnder("/home/alice");
  bool process_known = true;
  UserFolders process_user = FoldersUnder("/root");

  std::string ProgramRoot() override { return program_root; }
  std::string StateDir() override { return state_dir; }
  uint32_t GetActiveSessionId() override { return active_session; }
  bool GetSessionUserFolders(uint32_t session_id, UserFolders& folders) override {
    if (!session_known || session_id != active_session) return false;
    folders = session_user;
    return true;
  }
  bool GetProcessUserFolders(UserFolders& folders) override {
    if (!process_known) return false;
    folders = process_user;
    return true;
  }
};

struct Fixture {
  std::shared_ptr<FakeFolderProvider> provider = std::make_shared<FakeFolderProvider>();
  PredefineDir dirs{provider};
};

std::vector<std::string> DumpLines(PredefineDir& dirs) {
  std::vector<std::string> lines;
  dirs.Dump([&lines](const char* format, const char* macro, const char* folder) {
    char line[512];
    snprintf(line, sizeof(line), format, macro, folder);
    lines.push_back(line);
  });
  return lines;
}

}  // namespace

TEST(PredefineDirTest, ExpandsTableMacros) {
  Fixture f;
  f.provider->active_session = 2;
  struct Case {
    std::string path, expanded;
  } cases[] = {
      {"%user%/x", "/home/alice/x"},
      {"%appdata%/Korva", "/home/alice/.config/Korva"},
      {"%localappdata%/Korva/logs", "/home/alice/.local/share/Korva/logs"},
      {"%temp%/k", "/home/alice/.cache/k"},
      {"%programdata%/logs", "/var/lib/korva/logs"},
      {"%programfiles%/bin", "/opt/korva/bin"},
      // The text before the macro is dropped, and only one macro is replaced.
      {"x%user%/y", "/home/alice/y"},
      {"%user%/%appdata%", "/home/alice/.config"},
      // No macro, another letter case, or a macro with no folder here: the
      // first macro in table order decides, even when its folder is empty.
      {"logs", "logs"},
      {"%USER%/x", "%USER%/x"},
      {"%winroot%/x", "%winroot%/x"},
      {"%windows%/%temp%", "%windows%/%temp%"},
      {"%sys%/x", "%sys%/x"},
      {"%sysx86%/x", "%sysx86%/x"},
      {"%allusers%/x", "%allusers%/x"},
      {"%programfilesx86%/x", "%programfilesx86%/x"},
      {"%selfRoot%/logs", "%selfRoot%/logs"},
      {"%SELFROOT%/logs", "%SELFROOT%/logs"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(f.dirs.ExpandPath(c.path), c.expanded) << c.path;
}

TEST(PredefineDirTest, ExpandsSelfRootAfterInit) {
  Fixture f;
  f.dirs.Init("/opt/app");
  EXPECT_EQ(f.dirs.ExpandPath("%selfRoot%/logs"), "/opt/app/logs");
  EXPECT_EQ(f.dirs.ExpandPath("x%selfRoot%/logs"), "/opt/app/logs");
  // "%selfRoot%" wins over the table wherever it stands.
  EXPECT_EQ(f.dirs.ExpandPath("%user%/%selfRoot%/a"), "/opt/app/a");
  EXPECT_EQ(f.dirs.ExpandMacro("%selfRoot%/logs"), "%selfRoot%/logs");
  f.dirs.Init("/srv/other");
  EXPECT_EQ(f.dirs.ExpandPath("%selfRoot%"), "/srv/other");
}

TEST(PredefineDirTest, UserFoldersFollowTheActiveSession) {
  {
    // No active session: the process's own account.
    Fixture f;
    EXPECT_EQ(f.dirs.ExpandPath("%user%"), "/root");
  }
  {
    // The session's user cannot be looked up: the process's account again.
    Fixture f;
    f.provider->active_session = 3;
    f.provider->session_known = false;
    EXPECT_EQ(f.dirs.ExpandPath("%user%"), "/root");
  }
  {
    Fixture f;
    f.provider->active_session = 3;
    EXPECT_EQ(f.dirs.ExpandPath("%user%"), "/home/alice");
  }
}

TEST(PredefineDirTest, FailedResolutionIsTriedAgain) {
  Fixture f;
  f.provider->program_root.clear();
  EXPECT_EQ(f.dirs.ExpandPath("%user%/x"), "%user%/x");
  f.provider->program_root = "/opt/korva";
  f.provider->process_known = false;
  EXPECT_EQ(f.dirs.ExpandPath("%programfiles%/x"), "%programfiles%/x");
  f.provider->process_known = true;
  EXPECT_EQ(f.dirs.ExpandPath("%programfiles%/x"), "/opt/korva/x");

  // Once resolved the table stays as it is.
  f.provider->program_root = "/elsewhere";
  f.dirs.Resolve();
  EXPECT_EQ(f.dirs.ExpandPath("%programfiles%/x"), "/opt/korva/x");
}

TEST(PredefineDirTest, RefreshReplacesOnlyUserFolders) {
  Fixture f;
  EXPECT_FALSE(f.dirs.RefreshUserDirs());  // no active session
  f.dirs.Resolve();
  EXPECT_EQ(f.dirs.ExpandPath("%user%"), "/root");

  f.provider->active_session = 5;
  f.provider->session_known = false;
  EXPECT_FALSE(f.dirs.RefreshUserDirs());
  EXPECT_EQ(f.dirs.ExpandPath("%user%"), "/root");

  f.provider->session_known = true;
  f.provider->state_dir = "/changed";
  EXPECT_TRUE(f.dirs.RefreshUserDirs());
  EXPECT_EQ(f.dirs.ExpandPath("%user%"), "/home/alice");
  EXPECT_EQ(f.dirs.ExpandPath("%temp%"), "/home/alice/.cache");
  EXPECT_EQ(f.dirs.ExpandPath("%programdata%"), "/var/lib/korva");
}

TEST(PredefineDirTest, Dump) {
  Fixture f;
  const std::vector<std::string> fresh = DumpLines(f.dirs);
  ASSERT_EQ(fresh.size(), 13u);
  EXPECT_EQ(fresh[0], "[PredefineDir] %selfRoot% --> ");
  EXPECT_EQ(fresh[1], "[PredefineDir] %winroot% --> ");
  EXPECT_EQ(fresh[12], "[PredefineDir] %localappdata% --> ");

  f.dirs.Init("/opt/app");
  EXPECT_EQ(DumpLines(f.dirs),
            (std::vector<std::string>{
                "[PredefineDir] %selfRoot% --> /opt/app",
                "[PredefineDir] %winroot% --> ",
                "[PredefineDir] %appdata% --> /root/.config",
                "[PredefineDir] %user% --> /root",
                "[PredefineDir] %allusers% --> ",
                "[PredefineDir] %programdata% --> /var/lib/korva",
                "[PredefineDir] %programfiles% --> /opt/korva",
                "[PredefineDir] %programfilesx86% --> ",
                "[PredefineDir] %windows% --> ",
                "[PredefineDir] %sys% --> ",
                "[PredefineDir] %sysx86% --> ",
                "[PredefineDir] %temp% --> /root/.cache",
                "[PredefineDir] %localappdata% --> /root/.local/share",
            }));
  const auto list = f.dirs.GetMacroList();
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list[2], std::make_pair(std::string("/root"), std::string("%user%")));
}

TEST(PredefineDirTest, SharedInstanceUsesThisMachine) {
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  ScopedEnv home("HOME", dir.Sub("home"));
  PredefineDir* shared = PredefineDir::GetInstance();
  EXPECT_EQ(shared, PredefineDir::GetInstance());
  EXPECT_EQ(shared->ExpandPath("%programdata%/logs"), dir.Sub("state") + "/logs");
  EXPECT_EQ(shared->ExpandPath("%programfiles%"), RuntimeFolders::ProgramRoot());
}

TEST(SystemFolderProviderTest, ProcessUserFolders) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path() + "/");
  ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
  ScopedEnv data("XDG_DATA_HOME", dir.Sub("data") + "//");
  ScopedEnv cache("XDG_CACHE_HOME", "");
  SystemFolderProvider provider;
  UserFolders folders;
  ASSERT_TRUE(provider.GetProcessUserFolders(folders));
  EXPECT_EQ(folders.home, dir.path());
  EXPECT_EQ(folders.config, dir.Sub(".config"));  // a relative value is ignored
  EXPECT_EQ(folders.data, dir.Sub("data"));
  EXPECT_EQ(folders.cache, dir.Sub(".cache"));
}

TEST(SystemFolderProviderTest, SessionUserFolders) {
  TempDir dir;
  ScopedEnv root("KORVA_SYSTEM_ROOT", dir.path());  // no logind, no utmp
  ScopedEnv home("HOME", dir.Sub("home"));
  SystemFolderProvider provider;
  UserFolders folders;
  {
    ScopedEnv user("KORVA_SESSION_USER", "");
    EXPECT_EQ(provider.GetActiveSessionId(), 0u);
    EXPECT_FALSE(provider.GetSessionUserFolders(1, folders));
  }
  {
    // The session's user is the process's own account: its own folders.
    ScopedEnv user("KORVA_SESSION_USER", UserToken::Current().user);
    ASSERT_EQ(provider.GetActiveSessionId(), 1u);
    ASSERT_TRUE(provider.GetSessionUserFolders(1, folders));
    EXPECT_EQ(folders.home, dir.Sub("home"));
    EXPECT_FALSE(provider.GetSessionUserFolders(2, folders));
  }
  {
    // Another user's folders are for root only, as another user's token is.
    const std::optional<UserToken> nobody = UserToken::ForName("nobody");
    if (!nobody || nobody->uid == geteuid()) GTEST_SKIP() << "no other account to use";
    ScopedEnv user("KORVA_SESSION_USER", "nobody");
    ASSERT_EQ(provider.GetActiveSessionId(), 1u);
    folders = {};
    if (geteuid() == 0) {
      ASSERT_TRUE(provider.GetSessionUserFolders(1, folders));
      EXPECT_EQ(folders.home, nobody->home);
      EXPECT_EQ(folders.data, nobody->home + "/.local/share");
    } else {
      EXPECT_FALSE(provider.GetSessionUserFolders(1, folders));
    }
  }
}
