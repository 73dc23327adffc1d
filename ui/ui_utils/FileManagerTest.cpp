// OpenPathInFileManager and the platform answers. The file manager is a
// fake org.freedesktop.FileManager1 service on a private session bus; what
// would be opened is recorded through QDesktopServices' URL handler.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <string>

#include "support/FakeFileManager.h"
#include "support/QtTestApp.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "ui_utils/UIPlatformUtil.h"

namespace {

struct Fixture {
  TempDir dir;
  QString root = QString::fromStdString(dir.path());
  QString file = root + "/logs.zip";
  Fixture() {
    QFile f(file);
    f.open(QIODevice::WriteOnly);
  }
};

TEST(FileManagerTest, ForbiddenCharactersOpenNothing) {
  EnsureQtApp();
  Fixture fixture;
  OpenedUrls opened;
  for (const QString& bad :
       {QString("/a/../b"), QString("/a/..\\b"), QString("/a;b"), QString("/a&b"),
        QString("/a&&b"), QString("/a|b"), QString("/a`b`"), QString("/a$b"), QString("/a!b"),
        QString("/a<b"), QString("/a>b"), QString("/a\nb")}) {
    UIPlatformUtil::OpenPathInFileManager(fixture.root + bad);
  }
  EXPECT_TRUE(opened.paths.isEmpty()) << opened.paths.join('|').toStdString();
  UIPlatformUtil::OpenPathInFileManager(fixture.root + "/a..b");  // no parent step
  EXPECT_EQ(opened.paths, QStringList{fixture.root});
}

TEST(FileManagerTest, FolderOpensAndAMissingFileOpensItsFolder) {
  EnsureQtApp();
  Fixture fixture;
  OpenedUrls opened;
  UIPlatformUtil::OpenPathInFileManager(fixture.root);
  UIPlatformUtil::OpenPathInFileManager(fixture.root + "/missing.zip");
  EXPECT_EQ(opened.paths, QStringList({fixture.root, fixture.root}));
}

TEST(FileManagerTest, ExistingFileIsShownByTheFileManager) {
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString());
  EnsureQtApp();
  Fixture fixture;
  OpenedUrls opened;

  // No file manager on the bus: the folder opens.
  UIPlatformUtil::OpenPathInFileManager(fixture.file);
  EXPECT_EQ(opened.paths, QStringList{fixture.root});

  FakeFileManager manager;
  ASSERT_TRUE(manager.Register(bus.address()));
  opened.paths.clear();
  UIPlatformUtil::OpenPathInFileManager(fixture.file);
  QTRY_COMPARE_WITH_TIMEOUT(manager.shown, QStringList{QUrl::fromLocalFile(fixture.file).toString()},
                            30000);
  EXPECT_TRUE(opened.paths.isEmpty());
}

TEST(UIPlatformAnswersTest, ConstantAnswersAndNoNtVersion) {
  EXPECT_FALSE(UIPlatformUtil::UseLeftTitleBarLayout());
  EXPECT_TRUE(UIPlatformUtil::IsSpanishSupported());
  EXPECT_TRUE(UIPlatformUtil::IsTrayClickHandled());
  EXPECT_FALSE(UIPlatformUtil::DelayDialogAccept());
  EXPECT_FALSE(UIPlatformUtil::RefreshMaskAfterHide());
  EXPECT_EQ(UIPlatformUtil::GetDefaultFontWeight(), 0);
  uint32_t major = 7, minor = 8, build = 9;
  EXPECT_FALSE(UIPlatformUtil::GetNtVersionNumbers(major, minor, build));
  EXPECT_EQ(major + minor + build, 24u);
}

TEST(UIPlatformAnswersTest, UiEnvironmentNeedsAReachablePlatform) {
  struct Case {
    const char* platform;
    const char* display;
    bool expected;
  };
  for (const Case& c : {Case{"offscreen", "", true}, Case{"minimal", "", true},
                        Case{"", "", false}, Case{"xcb", "", false},
                        Case{"", ":4711", false}, Case{"wayland", ":0", false}}) {
    SCOPED_TRACE(std::string(c.platform) + " / " + c.display);
    ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
    ScopedEnv display("DISPLAY", c.display);
    EXPECT_EQ(UIPlatformUtil::CheckUiEnvironment(), c.expected);
  }
}

}  // namespace

