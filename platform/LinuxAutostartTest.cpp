#include "platform/LinuxAutostart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FactRoot.h"

namespace {

using Programs = std::vector<std::string>;

class LinuxAutostartTest : public testing::Test {
 protected:
  FactRoot root_;
};

TEST_F(LinuxAutostartTest, EnabledServiceUnitsGiveTheirPrograms) {
  const char* wants = "etc/systemd/system/multi-user.target.wants/";
  root_.Write(std::string(wants) + "cron.service", "");
  root_.Write(std::string(wants) + "getty@tty1.service", "");
  root_.Write(std::string(wants) + "gone.service", "");  // no unit file
  root_.Write("etc/systemd/system/sockets.target.wants/local.service", "");
  root_.Write("lib/systemd/system/cron.service",
              "[Unit]\nDescription=cron\n# ExecStart=/nope\n[Service]\n"
              "ExecStart=/usr/sbin/cron -f $EXTRA_OPTS\nExecStart=/second\n");
  root_.Write("lib/systemd/system/getty@.service", "[Service]\nExecStart=-/sbin/agetty -o x %I\n");
  root_.Write("lib/systemd/system/disabled.service", "[Service]\nExecStart=/usr/bin/disabled\n");
  // A unit of the administrator's, quoted.
  root_.Write("etc/systemd/system/local.service",
              "[Service]\nExecStart=\"/opt/my tool/run\" --now\n");
  EXPECT_EQ(LinuxAutostart::ServicePrograms(root_.path()),
            (Programs{"/usr/sbin/cron", "/sbin/agetty", "/opt/my tool/run"}));
}

TEST_F(LinuxAutostartTest, XdgEntriesOfTheSystemAndTheUserWithoutHiddenOnes) {
  root_.Write("etc/xdg/autostart/agent.desktop",
              "[Desktop Entry]\nName=Agent\nExec=/usr/bin/agent --tray %U\n");
  root_.Write("etc/xdg/autostart/hidden.desktop",
              "[Desktop Entry]\nExec=/usr/bin/hidden\nHidden=true\n");
  root_.Write("etc/xdg/autostart/replaced.desktop", "[Desktop Entry]\nExec=/usr/bin/system\n");
  root_.Write("etc/xdg/autostart/notes.txt", "Exec=/usr/bin/not-an-entry\n");
  root_.Write("home/bob/.config/autostart/replaced.desktop",
              "[Desktop Entry]\nExec=/home/bob/bin/mine\n");
  root_.Write("home/bob/.config/autostart/other.desktop",
              "[Desktop Action x]\nExec=/not/this\n[Desktop Entry]\nExec='/home/bob/my app'\n");
  EXPECT_EQ(LinuxAutostart::SessionPrograms(root_.path(), "/home/bob"),
            (Programs{"/usr/bin/agent", "/home/bob/my app", "/home/bob/bin/mine"}));
  EXPECT_EQ(LinuxAutostart::SessionPrograms(root_.path(), ""),
            (Programs{"/usr/bin/agent", "/usr/bin/system"}));
}

TEST_F(LinuxAutostartTest, CronTablesAndEnabledTimersGiveTheirFirstPrograms) {
  root_.Write("etc/crontab",
              "# /etc/crontab: system-wide crontab\n"
              "SHELL=/bin/sh\n"
              "PATH=/usr/local/sbin:/usr/local/bin:/sbin:/bin\n"
              "\n"
              "17 *\t* * *\troot\tcd / && run-parts --report /etc/cron.hourly\n"
              "25 6\t* * *\troot\ttest -x /usr/sbin/anacron || /etc/cron.daily\n"
              "   # an indented comment\n"
              "@reboot root /usr/local/bin/at-boot --now\n"
              "bad line\n");
  root_.Write("etc/cron.d/backup", "MAILTO=root\n0 2 * * * root /usr/local/bin/backup.sh >/dev/null\n");
  root_.Write("etc/cron.d/backup.dpkg-old", "0 2 * * * root /old\n");
  root_.Write("etc/systemd/system/timers.target.wants/apt-daily.timer", "");
  root_.Write("etc/systemd/system/timers.target.wants/fstrim.timer", "");
  root_.Write("lib/systemd/system/apt-daily.timer", "[Timer]\nOnCalendar=daily\n");
  root_.Write("lib/systemd/system/apt-daily.service",
              "[Service]\nExecStart=/usr/lib/apt/apt.systemd.daily update\n");
  root_.Write("lib/systemd/system/fstrim.timer", "[Timer]\nUnit=trim.service\n");
  root_.Write("lib/systemd/system/trim.service", "[Service]\nExecStart=/sbin/fstrim -a\n");
  EXPECT_EQ(LinuxAutostart::ScheduledPrograms(root_.path()),
            (Programs{"cd", "test", "/usr/local/bin/at-boot", "/usr/local/bin/backup.sh",
                      "/usr/lib/apt/apt.systemd.daily", "/sbin/fstrim"}));
}

TEST_F(LinuxAutostartTest, MissingSourcesGiveNothing) {
  EXPECT_TRUE(LinuxAutostart::ServicePrograms(root_.path()).empty());
  EXPECT_TRUE(LinuxAutostart::SessionPrograms(root_.path(), "/home/nobody").empty());
  EXPECT_TRUE(LinuxAutostart::ScheduledPrograms(root_.path()).empty());
}

TEST(LinuxAutostartFirstProgramTest, TakesTheFirstWordOfACommand) {
  const struct {
    const char* command;
    const char* program;
  } cases[] = {
      {"/usr/bin/a -x", "/usr/bin/a"},   {"  /usr/bin/a", "/usr/bin/a"},
      {"\"/opt/a b/c\" d", "/opt/a b/c"}, {"'/opt/a b' c", "/opt/a b"},
      {"/opt/a\\ b c", "/opt/a b"},       {"cmd;other", "cmd"},
      {"a|b", "a"},                       {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LinuxAutostart::FirstProgram(c.command), c.program) << c.command;
}

}  // namespace
