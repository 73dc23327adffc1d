// The main window as the UI module shows it, on a private X server (Xvfb),
// through the UI harness; one module lifecycle a process.
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ui_harness/UiHarness.h"

namespace korva {
namespace {

constexpr int32_t kInfoLevel = 1;
constexpr const char* kTrimLine = "Memory Control Successfully!";

class KorvaUIModuleWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ui_.module(), nullptr);
    ASSERT_EQ(ui_.Init("{}"), 0);
    ASSERT_TRUE(ui_.Start());
  }

  // The main window, shown or not; GUI thread only.
  static QWidget* MainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "KorvaUIMainWindow") return widget;
    }
    return nullptr;
  }
  static QRect GeometryIn(QWidget* window, QWidget* widget) {
    if (widget == nullptr) return {};
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
  }
  static QRect GeometryIn(QWidget* window, const char* name) {
    return GeometryIn(window, window->findChild<QWidget*>(name));
  }
  bool WindowVisible() {
    bool visible = false;
    ui_.RunOnGuiThread([&] { visible = MainWindow() != nullptr && MainWindow()->isVisible(); });
    return visible;
  }

  UiHarness ui_;
};

TEST_F(KorvaUIModuleWindowTest, LaunchShowsTheWindowWhereItWasWithItsNavigationAndSettings) {
  EXPECT_FALSE(WindowVisible());  // nothing shows the window before it is asked for
  ui_.RunOnGuiThread([] { MainWindow()->move(37, 41); });
  ui_.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
  ASSERT_TRUE(ui_.Settle());
  ui_.RunOnGuiThread([&] {
    QWidget* window = MainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), QPoint(37, 41));  // not centred
    EXPECT_EQ(window->size(), QSize(920, 600));

    const QRect nav = GeometryIn(window, "tab_widget");
    EXPECT_EQ(nav, QRect(1, 1, 140, 598));
    const QRect logo = GeometryIn(window, "tab_logo_ico_label");
    const QRect title = GeometryIn(window, "tab_logo_text_label");
    EXPECT_TRUE(nav.contains(logo) && nav.contains(title));
    EXPECT_LT(logo.bottom(), 100);
    EXPECT_EQ(window->findChild<QLabel*>("tab_logo_text_label")->text(), "Tavix Razerera");
    // The settings button sits at the bottom of the column, centred in it.
    const QRect settings = GeometryIn(window, "settingCenterBtn");
    EXPECT_EQ(settings.size(), QSize(40, 40));
    EXPECT_EQ(settings.bottom(), nav.bottom() - 24);
    EXPECT_EQ(settings.center().x(), nav.center().x());

    EXPECT_EQ(window->findChild<QLabel*>("lanTitle")->text(), "语言选择");
    EXPECT_TRUE(window->findChild<QWidget*>("setting_center_page")->isVisible());
    for (const char* name : {"zhButton", "enButton", "esButton"}) {
      auto* radio = window->findChild<QAbstractButton*>(name);
      ASSERT_NE(radio, nullptr) << name;
      EXPECT_TRUE(radio->isVisible()) << name;
      EXPECT_EQ(radio->isChecked(), std::string(name) == "zhButton") << name;
    }
    // Menu, minimise and close in a row at the top right.
    auto* row = window->findChild<QWidget*>("titleBtnWidget");
    int last_x = 0;
    for (const char* name : {"menuBtn", "minimizeBtn", "closeBtn"}) {
      auto* button = row->findChild<QPushButton*>(name);
      ASSERT_NE(button, nullptr) << name;
      EXPECT_TRUE(button->isVisible()) << name;
      const QRect at = GeometryIn(window, button);
      EXPECT_GT(at.x(), last_x) << name;
      EXPECT_EQ(at.y(), 1 + 24) << name;
      last_x = at.x();
    }
    EXPECT_EQ(last_x + 15, 1 + 918 - 24);
  });
  const std::vector<std::string> shots = ui_.SaveScreenshots("main_window");
  ASSERT_EQ(shots.size(), 1u);
  // The picture has the window's logical size: the display runs at 96 dpi.
  // (Read on the GUI thread: in the sanitizer build Qt's data for the test's
  // own thread would count as leaked at exit.)
  ui_.RunOnGuiThread([&] {
    EXPECT_EQ(QImage(QString::fromStdString(shots.front())).size(), QSize(920, 600));
  });
}

TEST_F(KorvaUIModuleWindowTest, CloseButtonAndCloseRequestOnlyHideAndEachHideTrims) {
  // The first trim comes from the timer started with the window.
  ASSERT_TRUE(ui_.host().WaitForLogsWhere([](const auto& logs) {
    for (const auto& line : logs) {
      if (line.text.find(kTrimLine) != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(ui_.CountLogs(kTrimLine, kInfoLevel), 1u);

  ui_.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
  ASSERT_TRUE(ui_.Settle());
  ASSERT_TRUE(WindowVisible());
  ui_.RunOnGuiThread([] {
    MainWindow()->findChild<QWidget*>("titleBtnWidget")->findChild<QPushButton*>("closeBtn")->click();
  });
  EXPECT_FALSE(WindowVisible());
  EXPECT_EQ(ui_.CountLogs(kTrimLine, kInfoLevel), 2u);

  ui_.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
  ASSERT_TRUE(ui_.Settle());
  ASSERT_TRUE(WindowVisible());
  bool closed = true;
  ui_.RunOnGuiThread([&] { closed = MainWindow()->close(); });
  EXPECT_FALSE(closed);
  EXPECT_FALSE(WindowVisible());
  EXPECT_EQ(ui_.CountLogs(kTrimLine, kInfoLevel), 3u);

  // The process stays: the module still answers, the window comes back.
  ui_.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
  ASSERT_TRUE(ui_.Settle());
  EXPECT_TRUE(WindowVisible());
}

}  // namespace
}  // namespace korva
