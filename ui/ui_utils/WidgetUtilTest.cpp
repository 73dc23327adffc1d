#include "ui_utils/WidgetUtil.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

#include "support/LogCapture.h"
#include "support/QtTestApp.h"
#include "support/TempDir.h"
#include "config/InitialConfig.h"

namespace {

TEST(WidgetUtilTest, TitleChangeEventIdIsOneNumberForTheProcess) {
  QApplication* app = EnsureQtApp();
  const int id = WidgetUtil::GetAppTitleChangeEventID();
  EXPECT_GE(id, QEvent::User);
  EXPECT_EQ(WidgetUtil::GetAppTitleChangeEventID(), id);
  EXPECT_EQ(app->property("KORVA_APP_TITLE_CHANGE_EVENTID").toInt(), id);

  // A second library, with its own copy of the code, reads the same number.
  void* probe = dlopen(KORVA_TITLE_EVENT_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << dlerror();
  auto probe_id = reinterpret_cast<int (*)()>(dlsym(probe, "KorvaProbeAppTitleChangeEventID"));
  ASSERT_NE(probe_id, nullptr);
  EXPECT_EQ(probe_id(), id);
  dlclose(probe);
}

TEST(WidgetUtilDeathTest, TitleChangeEventIdIsZeroWithoutAnApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test alone, so it has no application object.
  EXPECT_EXIT(
      {
        LogCapture log;
        const bool ok =
            QCoreApplication::instance() == nullptr && WidgetUtil::GetAppTitleChangeEventID() == 0 &&
            log.Has(KORVA_LOG_ERROR,
                    "[WidgetUtil] Register APP_TITLE_CHANGE_EVENT failed, QApplication not init");
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(WidgetUtilTest, SetElidedTextShowsTheFullTextAsToolTipOnlyWhenShortened) {
  EnsureQtApp();
  QLabel label;
  const QFontMetrics metrics(label.font());
  const QString text = "A rather long title that will not fit";
  const int fits = metrics.horizontalAdvance(text) + 2;

  struct Case {
    const char* name;
    int width;
    bool shortened;
  };
  for (const Case& c : {Case{"fits", fits, false}, Case{"half", fits / 2, true},
                        Case{"width 1 shows nothing", 1, true}}) {
    SCOPED_TRACE(c.name);
    label.setToolTip("old");
    WidgetUtil::SetElidedText(&label, text, c.width);
    if (c.shortened) {
      EXPECT_NE(label.text(), text);
      EXPECT_LE(metrics.horizontalAdvance(label.text()), c.width - 1);
      EXPECT_EQ(label.toolTip(), text);
    } else {
      EXPECT_EQ(label.text(), text);
      EXPECT_EQ(label.toolTip(), "");
    }
  }
  EXPECT_TRUE(WidgetUtil::GetElidedText(&label, text, 1, 1).isEmpty());

  // A width of 0 or no label changes nothing.
  label.setText("kept");
  label.setToolTip("tip");
  WidgetUtil::SetElidedText(&label, text, 0);
  WidgetUtil::SetElidedText(nullptr, text, 50);
  EXPECT_EQ(label.text(), "kept");
  EXPECT_EQ(label.toolTip(), "tip");
}

// Counts the title-change events delivered to windows and to the
// application object.
class TitleEvents : public QObject {
 public:
  TitleEvents() { qApp->installEventFilter(this); }
  ~TitleEvents() override { qApp->removeEventFilter(this); }
  int to_windows = 0;
  int to_app = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == WidgetUtil::GetAppTitleChangeEventID()) {
      if (watched == qApp) ++to_app;
      if (qobject_cast<QWindow*>(watched) != nullptr) ++to_windows;
    }
    return false;
  }
};

// An install folder of the test's own.
struct InstallFolder {
  TempDir dir;
  QString root = QString::fromStdString(dir.path());
  InstallFolder() { InitialConfig::GetInstance()->SetInstallDir(dir.path()); }
};

TEST(WidgetUtilTest, BrandTitleFromTheInstallFolderAndChangeEventsEveryTime) {
  EnsureQtApp();
  InstallFolder install;
  QWidget window;
  window.show();
  TitleEvents events;

  qApp->setProperty("KORVA_APP_TITLE", "old");
  WidgetUtil::LoadBrandTitle();  // no etc/config.ini
  EXPECT_EQ(WidgetUtil::GetAppTitle(), "");
  EXPECT_TRUE(qApp->property("KORVA_APP_TITLE").isValid());
  QCoreApplication::processEvents();
  EXPECT_EQ(events.to_app, 1);
  EXPECT_GE(events.to_windows, 1);

  ASSERT_TRUE(QDir(install.root).mkpath("etc"));
  QFile config(install.root + "/etc/config.ini");
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write("[Other]\nAgentName=no\n[BrandInfo]\nAgentName=\xe7\xbb\x88\xe7\xab\xaf Korva\n");
  config.close();
  WidgetUtil::LoadBrandTitle();
  EXPECT_EQ(WidgetUtil::GetAppTitle(), QString::fromUtf8("终端 Korva"));
  QCoreApplication::processEvents();
  EXPECT_EQ(events.to_app, 2);
}

// A PNG of one colour padded with zeros to `size` bytes (readers stop at
// the image's end).
void WriteLogo(const QString& path, const QColor& colour, qint64 size) {
  QImage image(32, 32, QImage::Format_RGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(path, "PNG"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write(QByteArray(static_cast<int>(size - file.size()), '\0'));
}

QRgb IconColour(const QIcon& icon) { return icon.pixmap(32, 32).toImage().pixel(16, 16); }

TEST(WidgetUtilTest, BrandLogoUpToOneMebibyteElseTheBuiltInOne) {
  EnsureQtApp();
  InstallFolder install;
  const QString folder = install.root + "/core/resource";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QRgb built_in = IconColour(QIcon(":/img/logo.png"));
  ASSERT_NE(built_in, QColor(Qt::red).rgb());

  WriteLogo(folder + "/logo.png", Qt::red, 1048576);
  WidgetUtil::LoadBrandLogo();
  EXPECT_EQ(IconColour(QApplication::windowIcon()), QColor(Qt::red).rgb());

  QFile::remove(folder + "/logo.png");
  WriteLogo(folder + "/logo.png", Qt::green, 1048577);
  WidgetUtil::LoadBrandLogo();
  EXPECT_EQ(IconColour(QApplication::windowIcon()), built_in);

  QFile garbage(folder + "/logo.png");
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
  garbage.write("not an image");
  garbage.close();
  WidgetUtil::LoadBrandLogo();
  EXPECT_EQ(IconColour(QApplication::windowIcon()), built_in);

  QFile::remove(folder + "/logo.png");
  WidgetUtil::LoadBrandLogo();
  EXPECT_EQ(IconColour(QApplication::windowIcon()), built_in);
}

}  // namespace
