// The tray icon in a real notification area: Xvfb with trayer as the
// XEmbed tray host, clicks by xdotool at the icon's place on the screen.
// The screenshots go to build/screenshots/ with the other ui tests' ones.
#include "KorvaUITray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <cstdlib>

#include "support/QtTestApp.h"
#include "ui_utils/LanguageUtil.h"

namespace {

// The whole X screen; its top-right corner, where the tray and its menu
// are, is saved as the screenshot.
QImage GrabScreen(const char* name) {
  const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  QDir().mkpath(KORVA_SCREENSHOT_DIR);
  image.copy(image.width() - 320, 0, 320, 160).save(QString(KORVA_SCREENSHOT_DIR) + "/" + name);
  return image;
}

// Pixels of the online icon's blue inside `area`.
int BluePixels(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor colour = image.pixelColor(x, y);
      if (colour.blue() > 150 && colour.red() < 60 && colour.green() < 140) ++count;
    }
  }
  return count;
}

void Click(const QPoint& at, int button) {
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()),
                                          "click", QString::number(button)}),
            0);
}

// trayer at the top of the screen, as the tray host; ended with the test.
class TrayHost {
 public:
  TrayHost() {
    process_.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                              "--height", "40", "--SetDockType", "false", "--tint", "0xffffff",
                              "--transparent", "false"});
    started_ = process_.waitForStarted();
  }
  ~TrayHost() {
    process_.kill();
    process_.waitForFinished();
  }
  bool started() const { return started_; }

 private:
  QProcess process_;
  bool started_ = false;
};

TEST(KorvaUITrayWindowTest, IconInTheTrayOpensTheMainWindowAndTheMenu) {
  // The XEmbed tray, not a StatusNotifierItem on some session bus.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EnsureQtApp();
  LanguageUtil::LoadLanguage("en_US");
  TrayHost host;
  ASSERT_TRUE(host.started()) << "trayer did not start";
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));

  // The main window's part: the tray's activation brings it up.
  QWidget main_window;
  main_window.resize(300, 200);
  KorvaUITray tray;
  tray.setIcon(QIcon(":/img/init.png"));
  tray.InitMenu();
  QObject::connect(&tray, &KorvaUITray::ActiveMainWindow, &main_window, [&] {
    main_window.show();
    main_window.raise();
  });
  emit tray.SendTrayStatus(KorvaUITray::kOnline);
  tray.show();
  // Docked: the host has moved the icon into its panel.
  ASSERT_TRUE(QTest::qWaitFor([&] { return tray.geometry().width() > 0 && tray.geometry().topLeft() != QPoint(0, 0); }, 20000))
      << tray.geometry().x() << "," << tray.geometry().y();
  const QRect icon = tray.geometry();
  // Let the host lay the icon out and paint it.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return BluePixels(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), icon) > 20; },
      20000))
      << "the online icon is not on the screen at " << icon.x() << "," << icon.y();
  EXPECT_GT(BluePixels(GrabScreen("tray_icon.png"), icon), 20);

  Click(icon.center(), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return main_window.isVisible(); }, 20000));
  main_window.hide();

  Click(icon.center(), 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tray.contextMenu()->isVisible(); }, 20000));
  QTest::qWait(0);
  const QImage with_menu = GrabScreen("tray_menu.png");
  const QRect menu = tray.contextMenu()->geometry();
  EXPECT_TRUE(with_menu.rect().contains(menu.center()));
  EXPECT_EQ(with_menu.pixelColor(menu.center().x(), menu.top() + 2), QColor(Qt::white));
  tray.contextMenu()->close();
}

}  // namespace
