#include "sys_collector/UserScanContext.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/StringOperation.h"
#include "common/RegistryUtils.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "platform/AccountSid.h"
#include "platform/ThreadImpersonation.h"
#include "platform/UserToken.h"
#include "platform/WindowsFolders.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

std::vector<std::string> Utf8(const std::vector<std::u16string>& texts) {
  std::vector<std::string> out;
  for (const std::u16string& text : texts) out.push_back(StringOperation::WStringToUtf8(text));
  return out;
}

// A value's data as the registry keeps a REG_SZ: UTF-16LE, terminated.
std::vector<uint8_t> SzData(const std::string& text) {
  std::vector<uint8_t> data;
  for (char16_t unit : StringOperation::Utf8ToWString(text) + u'\0') {
    data.push_back(static_cast<uint8_t>(unit & 0xFF));
    data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return data;
}

class UserScanContextTest : public ::testing::Test {
 protected:
  ~UserScanContextTest() override { WindowsFolders::Install(WindowsFolders()); }

  void Value(HKEY root, const std::string& key, const std::string& name, uint32_t type,
             const std::vector<uint8_t>& data) {
    std::string error;
    ASSERT_TRUE(registry_.CreateKey(root, key, error)) << error;
    ASSERT_TRUE(registry_.WriteValue(root, key, name, type, data, error)) << error;
  }
  void Text(HKEY root, const std::string& key, const std::string& name, const std::string& text) {
    Value(root, key, name, REG_SZ, SzData(text));
  }

  TempDir tmp_;
  ScopedRuntimeFolders runtime_{tmp_.path()};
  // No logind or utmp sessions: only the fixed one, when set.
  ScopedEnv system_root_{"KORVA_SYSTEM_ROOT", tmp_.path()};
  korva::sdk::RegistryUtils registry_;
  UserScanContext context_{"bob"};
};

TEST_F(UserScanContextTest, MachineKeyValuesUpTo256Bytes) {
  const std::string key = R"(SOFTWARE\Test\Run)";
  Text(HKEY_LOCAL_MACHINE, key, "short", R"(C:\a.exe)");
  Text(HKEY_LOCAL_MACHINE, key, "254 bytes", std::string(126, 'x'));
  Text(HKEY_LOCAL_MACHINE, key, "300 bytes", std::string(149, 'y'));
  // Data are read as text whatever their type.
  Value(HKEY_LOCAL_MACHINE, key, "number", REG_DWORD, {'B', 0, 'A', 0});
  Value(HKEY_LOCAL_MACHINE, key, "empty", REG_BINARY, {});

  LogCapture log;
  EXPECT_EQ(Utf8(context_.GetAllValueByKeyPath(HKEY_LOCAL_MACHINE, key)),
            (std::vector<std::string>{R"(C:\a.exe)", std::string(126, 'x'), "BA", ""}));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "begin path " + key));
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, R"([quick scan] value is C:\a.exe)")) << log.Dump();
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_DEBUG, "[quick scan] value is y")) << log.Dump();

  log.Clear();
  EXPECT_TRUE(context_.GetAllValueByKeyPath(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Missing)").empty());
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, R"([quick scan] openKey fail SOFTWARE\Missing)"));
}

TEST_F(UserScanContextTest, CurrentUserIsTheSessionUsersHive) {
  if (geteuid() != 0) GTEST_SKIP() << "the session user's token takes root";
  const std::optional<UserToken> nobody = UserToken::ForName("nobody");
  ASSERT_TRUE(nobody.has_value());
  const std::string hive = AccountSid{nobody->uid}.ToString();
  Text(HKEY_USERS, hive + "\\" + RunKey, "tool", R"(C:\nobody.exe)");
  // The hive of the account the process runs as is not the session user's.
  Text(HKEY_CURRENT_USER, RunKey, "mine", R"(C:\mine.exe)");

  LogCapture log;
  {
    ScopedEnv no_session("KORVA_SESSION_USER", "");
    EXPECT_TRUE(context_.GetAllValueByKeyPath(HKEY_CURRENT_USER, RunKey).empty());
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[RegManager] WTSQueryUserToken(bob) error 1008."))
        << log.Dump();
  }
  ScopedEnv session("KORVA_SESSION_USER", "nobody");
  EXPECT_EQ(Utf8(context_.GetAllValueByKeyPath(HKEY_CURRENT_USER, RunKey)),
            (std::vector<std::string>{R"(C:\nobody.exe)"}));
  EXPECT_FALSE(ThreadImpersonation::IsImpersonating());

  EXPECT_TRUE(context_.GetAllValueByKeyPath(HKEY_CURRENT_USER, RunOnceKey).empty());
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[quick scan] openKey fail " + RunOnceKey)) << log.Dump();

  // A session user without a hive has no profile to load.
  ScopedEnv other("KORVA_SESSION_USER", "daemon");
  EXPECT_TRUE(context_.GetAllValueByKeyPath(HKEY_CURRENT_USER, RunKey).empty());
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[quick scan] LoadUserProfile(bob) error 2.")) << log.Dump();
  EXPECT_FALSE(ThreadImpersonation::IsImpersonating());
}

struct ExtractionCase {
  std::vector<std::string> commands;
  std::set<std::string> paths;
};

TEST_F(UserScanContextTest, ExecutablePathsWithWindowsFolders) {
  WindowsFolders windows;
  windows.users = R"(C:\Users)";
  windows.windows = R"(C:\Windows)";
  windows.program_files = R"(C:\Program Files)";
  windows.program_files_x86 = R"(C:\Program Files (x86))";
  windows.local_app_data = R"(AppData\Local)";
  WindowsFolders::Install(windows);

  const ExtractionCase cases[] = {
      {{R"("C:\Program Files\A\a.exe")"}, {R"(C:\Program Files\A\a.exe)"}},
      {{R"(C:\Windows\system32\svchost.exe -k netsvcs)"}, {R"(C:\Windows\system32\svchost.exe)"}},
      {{R"( C:\b.exe)"}, {R"(C:\b.exe)"}},
      {{R"(%ProgramFiles%\App\app.exe)"}, {R"(C:\Program Files\App\app.exe)"}},
      {{R"(%ProgramFiles(x86)%\Old\old.exe)"}, {R"(C:\Program Files (x86)\Old\old.exe)"}},
      // The separators the SDK inserts are "/".
      {{R"(%localappdata%\Tool\t.exe)"}, {R"(C:\Users/bob/AppData\Local\Tool\t.exe)"}},
      {{R"(%windir%\system32\ctfmon.exe)"}, {R"(c:\windows\system32\ctfmon.exe)"}},
      // Letter case counts: no ".exe" to cut at.
      {{R"(C:\A.EXE)"}, {R"(C:\A.EXE.exe)"}},
      // Pieces that hold no path.
      {{R"("C:\Program Files\A\a.exe" /background)"}, {R"(C:\Program Files\A\a.exe)"}},
      {{R"("C:\a.exe" "C:\b.exe" )"}, {R"(C:\a.exe)", R"(C:\b.exe)"}},
      {{"\"\" ", " ", "", ".exe"}, {}},
      // A variable is expanded where it stands; other variables stay.
      {{R"(cmd /c start %windir%\x.exe)"}, {R"(cmd /c start c:\windows\x.exe)"}},
      {{R"(%SystemRoot%\y.exe)"}, {R"(%SystemRoot%\y.exe)"}},
      // Two texts naming one program give one path.
      {{R"(C:\one.exe /a)", R"("C:\one.exe")"}, {R"(C:\one.exe)"}},
  };
  for (const ExtractionCase& c : cases) {
    EXPECT_EQ(context_.ExtractExePaths(c.commands), c.paths) << c.commands.front();
  }
  std::vector<std::u16string> wide = {uR"(%windir%\a.exe)", uR"(C:\é.exe)"};
  EXPECT_EQ(context_.ExtractExePaths(wide),
            (std::set<std::string>{R"(C:\é.exe)", R"(c:\windows\a.exe)"}));

  // Without a user name there is no folder for "%localappdata%".
  EXPECT_EQ(UserScanContext("").ExpandPathVariables(R"(%localappdata%\t.exe)"),
            R"(%localappdata%\t.exe)");
}

TEST_F(UserScanContextTest, ExecutablePathsWithLinuxFolders) {
  EXPECT_EQ(context_.ExtractExePaths({"%ProgramFiles%/app/app.exe --daemon",
                                      "\"%localappdata%/t/t.exe\"", "%windir%usr/bin/w.exe"}),
            (std::set<std::string>{"/home/bob/.local/share/t/t.exe", "/opt/app/app.exe",
                                   "/usr/bin/w.exe"}));
}

}  // namespace
