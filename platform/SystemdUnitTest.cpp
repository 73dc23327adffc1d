#include "platform/SystemdUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/LastError.h"
#include "support/FileFixtures.h"
#include "support/TempDir.h"

namespace {

struct TextCase {
  std::string in;
  std::string out;
};

TEST(SystemdUnitTest, FileNamesAreEscapedAsSystemdEscapeDoes) {
  const TextCase cases[] = {
      {"KorvaFramework", "KorvaFramework.service"},
      {"korva_agent:2.x", "korva_agent:2.x.service"},
      {"korva-agent", "korva\\x2dagent.service"},
      {".hidden", "\\x2ehidden.service"},
      {"Korva Agent", "Korva\\x20Agent.service"},
      {"k\xc3\xb6rva", "k\\xc3\\xb6rva.service"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(SystemdUnit::FileName(c.in), c.out) << c.in;
}

TEST(SystemdUnitTest, QuotingGivesSystemdBackTheExactText) {
  const TextCase arguments[] = {
      {"plain", "\"plain\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"100%", "\"100%%\""},
      {"$HOME", "\"$$HOME\""},
      {"line\nbreak\ttab", "\"line\\x0abreak\\x09tab\""},
      {"k\xc3\xb6rva", "\"k\\xc3\\xb6rva\""},
      {"", "\"\""},
  };
  for (const TextCase& c : arguments) EXPECT_EQ(SystemdUnit::QuoteArgument(c.in), c.out) << c.in;
  // Environment= substitutes no variables, so "$" stays single there.
  EXPECT_EQ(SystemdUnit::QuoteAssignment("A=$x 5% \"q\""), "\"A=$x 5%% \\\"q\\\"\"");
}

TEST(SystemdUnitTest, TextRunsTheProgramWithItsSettings) {
  const std::string text = SystemdUnit::Text(
      "Korva 100%", {"/opt/my korva/korva_framework", "run", "a$b"},
      {"KORVA_SERVICE_NAME=Korva", "KORVA_STATE_DIR=/var/lib/my korva"});
  EXPECT_EQ(text,
            "[Unit]\n"
            "Description=Korva 100%%\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/my korva/korva_framework\" \"run\" \"a$$b\"\n"
            "Environment=\"KORVA_SERVICE_NAME=Korva\" \"KORVA_STATE_DIR=/var/lib/my korva\"\n"
            "KillMode=mixed\n"
            "Restart=no\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(SystemdUnitTest, TextRefusesAProgramPathSystemdWouldMisread) {
  for (const char* program : {"/opt/$dir/korva", "korva", ""}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(SystemdUnit::Text("Korva", {program}, {}), "") << program;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
}

TEST(SystemdUnitTest, InstallWritesTheUnitAndEnablesItForBoot) {
  TempDir tmp;
  const std::string unit = tmp.Sub("korva.service");
  const std::string link = tmp.Sub("multi-user.target.wants/korva.service");

  ASSERT_EQ(SystemdUnit::Install(tmp.path(), "korva.service", "[Unit]\n"), ERROR_SUCCESS);
  EXPECT_EQ(ReadFileBytes(unit), "[Unit]\n");
  EXPECT_EQ(PermissionsOf(unit), 0644);
  char target[4096] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof(target) - 1), 0);
  EXPECT_EQ(std::string(target), unit);

  // A unit of the name is never overwritten.
  EXPECT_EQ(SystemdUnit::Install(tmp.path(), "korva.service", "other"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFileBytes(unit), "[Unit]\n");

  SystemdUnit::Remove(tmp.path(), "korva.service");
  struct stat st;
  EXPECT_NE(lstat(unit.c_str(), &st), 0);
  EXPECT_NE(lstat(link.c_str(), &st), 0);

  EXPECT_EQ(SystemdUnit::Install(tmp.path(), std::string(250, 'k') + ".service", "x"),
            ERROR_FILENAME_EXCED_RANGE);
}

TEST(SystemdUnitTest, UsableOnlyWhileSystemdRunsAndUnitsCanBeWritten) {
  TempDir tmp;
  const std::string systemd = tmp.Sub("run-systemd-system");
  EXPECT_FALSE(SystemdUnit::Usable(systemd, tmp.path()));
  ASSERT_EQ(mkdir(systemd.c_str(), 0755), 0);
  EXPECT_TRUE(SystemdUnit::Usable(systemd, tmp.path()));
  EXPECT_FALSE(SystemdUnit::Usable(systemd, tmp.Sub("missing")));
}

}  // namespace
