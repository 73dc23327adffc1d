// The main window's menu as the UI module opens it, on a private X server
// (Xvfb), through the UI harness: the wait for the two answers, the place
// of the menu, a click while one is pending or open.
#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

#include <string>

#include "support/ui_harness/MenuAnswers.h"
#include "support/ui_harness/UiHarness.h"

namespace korva {
namespace {

class KorvaUIModuleMenuWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ui_.module(), nullptr);
    ASSERT_EQ(ui_.Init("{}"), 0);
    ASSERT_TRUE(ui_.Start());
    ui_.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
    ASSERT_TRUE(ui_.Settle());
    ui_.RunOnGuiThread([] { MainWindow()->move(60, 80); });
  }

  // GUI thread only.
  static QWidget* MainWindow() { return UiHarness::TopLevel("KorvaUIMainWindow"); }
  static QPushButton* MenuButton() { return MainWindow()->findChild<QPushButton*>("menuBtn"); }
  static QList<QMenu*> Menus() {
    return MainWindow()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
  }

  void ClickMenuButton() {
    ui_.RunOnGuiThread([] { MenuButton()->click(); });
    ASSERT_TRUE(ui_.Settle());
  }
  QStringList MenuTexts() {
    QStringList texts;
    ui_.RunOnGuiThread([&] {
      for (QAction* action : Menus().value(0)->actions()) texts << action->text();
    });
    return texts;
  }
  bool MenuShown() {
    bool shown = false;
    ui_.RunOnGuiThread([&] { shown = Menus().size() == 1 && Menus()[0]->isVisible(); });
    return shown;
  }

  UiHarness ui_;
};

TEST_F(KorvaUIModuleMenuWindowTest, TheMenuWaitsForBothAnswersAndOpensBelowItsButton) {
  ClickMenuButton();
  EXPECT_EQ(ui_.CountCommands("KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH"), 1u);
  EXPECT_EQ(ui_.CountCommands("KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO"), 1u);
  EXPECT_FALSE(MenuShown());
  // A click while the menu waits builds no second one.
  ClickMenuButton();
  EXPECT_EQ(ui_.CountCommands("KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO"), 1u);

  ui_.InjectEvent("KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH", RegistrationAnswer(true));
  ASSERT_TRUE(ui_.Settle());
  EXPECT_FALSE(MenuShown()) << "the second answer is still awaited";
  ui_.InjectEvent("KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO", AdminAnswer(true));
  ASSERT_TRUE(ui_.Settle());
  ASSERT_TRUE(MenuShown());
  EXPECT_EQ(MenuTexts(), (QStringList{"终端登记", "日志中心", "收集日志", "语言设置", "联系管理员",
                                      "关于", "重启"}));
  ui_.RunOnGuiThread([] {
    QPushButton* button = MenuButton();
    EXPECT_EQ(Menus()[0]->pos(), button->mapToGlobal(QPoint(0, button->height() + 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Menus()[0]));
    QDir().mkpath(KORVA_SCREENSHOT_DIR);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
        KORVA_SCREENSHOT_DIR "/main_window_menu.png", "PNG"));
  });
  // A click while the menu is open changes nothing.
  ClickMenuButton();
  EXPECT_EQ(ui_.CountCommands("KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO"), 1u);
  EXPECT_TRUE(MenuShown());

  // Closed, the next click builds a new menu; false answers drop their items.
  ui_.RunOnGuiThread([] { Menus()[0]->close(); });
  ASSERT_TRUE(ui_.Settle());
  ui_.RunOnGuiThread([] { EXPECT_TRUE(Menus().isEmpty()); });
  ClickMenuButton();
  ui_.InjectEvent("KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH", RegistrationAnswer(false));
  ui_.InjectEvent("KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO", AdminAnswer(false));
  ASSERT_TRUE(ui_.Settle());
  ASSERT_TRUE(MenuShown());
  EXPECT_EQ(MenuTexts(), (QStringList{"日志中心", "收集日志", "语言设置", "关于", "重启"}));

  // A language entry is the user's choice: stored, asked back, told to the
  // agent; the answer installs it.
  ui_.RunOnGuiThread([] { Menus()[0]->actions()[2]->menu()->actions()[1]->trigger(); });
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(ui_.CountCommands("CORE_CMD_SET_SETTING"), 1u);
  EXPECT_EQ(ui_.CountCommands("KORVA_UI_CMD_SYNC_LANGUAGE"), 1u);
  EXPECT_EQ(ui_.host().Value("System::language"), "\"en_US\"");
  ui_.RunOnGuiThread([] {
    EXPECT_TRUE(MainWindow()->findChild<QAbstractButton*>("enButton")->isChecked());
  });
}

}  // namespace
}  // namespace korva
