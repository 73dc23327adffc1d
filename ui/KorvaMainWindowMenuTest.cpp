// The main window's menu with a menu controller bound to a recording host:
// the items, the wait for the two answers and the signals of the items.
#include "KorvaMainWindowMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QtTest/QSignalSpy>

#include <memory>

#include "controller/MenuController.h"
#include "support/QtTestApp.h"
#include "support/RecordingHostCallback.h"
#include "support/TestInstallation.h"
#include "support/ui_harness/MenuAnswers.h"

namespace {

constexpr const char* kRegistration = "KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH";
constexpr const char* kAdmin = "KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO";

class KorvaMainWindowMenuTest : public testing::Test {
 protected:
  // A bound controller, so both queries are posted.
  void Bind() {
    controller_->SetModuleCallback("korva_ui", korva::KoObjectPtr<korva::IKoModuleCallback>(&host_));
  }
  KorvaMainWindowMenu* MakeMenu(bool showDiagnostic) {
    auto* menu = new KorvaMainWindowMenu(&parent_);
    ready_ = std::make_unique<QSignalSpy>(menu, &KorvaMainWindowMenu::ReadyToShow);
    EXPECT_TRUE(menu->Init(controller_, showDiagnostic));
    return menu;
  }
  static QStringList Texts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    return texts;
  }

  QApplication* app_ = EnsureQtApp();
  TestInstallation installation_{/*cloud=*/false};
  RecordingHostCallback host_;
  std::shared_ptr<MenuController> controller_ = std::make_shared<MenuController>();
  QWidget parent_;
  std::unique_ptr<QSignalSpy> ready_;
};

TEST_F(KorvaMainWindowMenuTest, BothAnswersTrueKeepBothItemsAndReadyComesWithTheSecond) {
  Bind();
  QPointer<KorvaMainWindowMenu> menu = MakeMenu(true);
  const auto commands = host_.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].msg_id, kRegistration);
  EXPECT_EQ(commands[1].msg_id, kAdmin);
  // A private deployment: no Disclaimer.
  EXPECT_EQ(Texts(menu), (QStringList{"终端登记", "日志中心", "诊断工具", "收集日志", "语言设置",
                                      "联系管理员", "关于", "重启"}));
  controller_->HandleMessage(kAdmin, AdminAnswer(true), 0);
  EXPECT_EQ(ready_->count(), 0);
  controller_->HandleMessage(kRegistration, RegistrationAnswer(true), 0);
  EXPECT_EQ(ready_->count(), 1);
  QTest::qWait(10);
  EXPECT_EQ(ready_->count(), 1);
  EXPECT_EQ(Texts(menu).size(), 8);
  delete menu;
}

TEST_F(KorvaMainWindowMenuTest, AFalseAnswerRemovesItsItem) {
  Bind();
  QPointer<KorvaMainWindowMenu> menu = MakeMenu(false);
  controller_->HandleMessage(kRegistration, RegistrationAnswer(false), 0);
  EXPECT_EQ(ready_->count(), 0);
  // Unreadable data answers false.
  controller_->HandleMessage(kAdmin, "\xff\xff", 0);
  EXPECT_EQ(ready_->count(), 1);
  EXPECT_EQ(Texts(menu), (QStringList{"日志中心", "收集日志", "语言设置", "关于", "重启"}));
  delete menu;
}

// The real 3000 ms wait, once.
TEST_F(KorvaMainWindowMenuTest, WithoutAnswersTheQueryItemsGoAfterTheWaitAndStayGone) {
  Bind();
  QPointer<KorvaMainWindowMenu> menu = MakeMenu(true);
  ASSERT_TRUE(ready_->wait(30000));
  EXPECT_EQ(ready_->count(), 1);
  EXPECT_EQ(Texts(menu), (QStringList{"日志中心", "诊断工具", "收集日志", "语言设置", "关于", "重启"}));
  controller_->HandleMessage(kRegistration, RegistrationAnswer(true), 0);
  controller_->HandleMessage(kAdmin, AdminAnswer(true), 0);
  QTest::qWait(10);
  EXPECT_EQ(ready_->count(), 1);
  EXPECT_EQ(Texts(menu).size(), 6);
  delete menu;
}

TEST_F(KorvaMainWindowMenuTest, WithoutACallbackNoQueryItemAndReadyOnTheNextPass) {
  QPointer<KorvaMainWindowMenu> menu = MakeMenu(false);
  EXPECT_TRUE(host_.Commands().empty());
  EXPECT_EQ(ready_->count(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(ready_->count(), 1);
  EXPECT_EQ(Texts(menu), (QStringList{"日志中心", "收集日志", "语言设置", "关于", "重启"}));
  delete menu;
}

TEST_F(KorvaMainWindowMenuTest, ItemsEmitTheirSignalsAndTheLanguageEntriesTheirCodes) {
  QPointer<KorvaMainWindowMenu> menu = MakeMenu(true);
  QSignalSpy languages(menu, &KorvaMainWindowMenu::ChangeLanguageSignal);
  QMenu* language_menu = menu->actions()[3]->menu();
  ASSERT_NE(language_menu, nullptr);
  EXPECT_FALSE(language_menu->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(Texts(language_menu), (QStringList{"简体中文", "English", "Español"}));
  for (QAction* entry : language_menu->actions()) {
    EXPECT_FALSE(entry->isCheckable());
    entry->trigger();
  }
  ASSERT_EQ(languages.count(), 3);
  EXPECT_EQ(languages[0][0].toString(), "zh_CN");
  EXPECT_EQ(languages[1][0].toString(), "en_US");
  EXPECT_EQ(languages[2][0].toString(), "es_ES");

  const struct {
    int index;
    void (KorvaMainWindowMenu::*signal)();
  } items[] = {{1, &KorvaMainWindowMenu::DiagnosticSignal},
               {2, &KorvaMainWindowMenu::CollectLogActionSignal},
               {4, &KorvaMainWindowMenu::AboutActionSignal},
               {5, &KorvaMainWindowMenu::ExitActionSignal}};
  for (const auto& item : items) {
    QSignalSpy spy(menu.data(), item.signal);
    menu->actions()[item.index]->trigger();
    EXPECT_EQ(spy.count(), 1) << menu->actions()[item.index]->text().toStdString();
  }
  EXPECT_EQ(languages.count(), 3);
  delete menu;
}

TEST_F(KorvaMainWindowMenuTest, TheQueryItemsAndTheLogCenterPostTheirEvents) {
  Bind();
  QPointer<KorvaMainWindowMenu> menu = MakeMenu(false);
  controller_->HandleMessage(kRegistration, RegistrationAnswer(true), 0);
  controller_->HandleMessage(kAdmin, AdminAnswer(true), 0);
  for (const char* text : {"终端登记", "日志中心", "联系管理员"}) {
    for (QAction* action : menu->actions()) {
      if (action->text() == text) action->trigger();
    }
  }
  const auto events = host_.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].msg_id, "KORVA_UI_EVENT_OPEN_ASSET_REGISTRATION_WINDOW");
  EXPECT_EQ(events[1].msg_id, "KORVA_UI_EVENT_OPEN_OPERATION_LOG_WINDOW");
  EXPECT_EQ(events[2].msg_id, "KORVA_UI_EVENT_OPEN_ADMIN_CONTACT_WINDOW");
  delete menu;
}

TEST(KorvaMainWindowMenuDeploymentTest, ACloudDeploymentOffersTheDisclaimer) {
  EnsureQtApp();
  TestInstallation installation(/*cloud=*/true);
  QWidget parent;
  auto* menu = new KorvaMainWindowMenu(&parent);
  ASSERT_TRUE(menu->Init(std::make_shared<MenuController>(), false));
  QSignalSpy disclaimer(menu, &KorvaMainWindowMenu::DisclaimerActionSignal);
  QStringList texts;
  for (QAction* action : menu->actions()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{"日志中心", "收集日志", "语言设置", "免责声明", "关于", "重启"}));
  menu->actions()[3]->trigger();
  EXPECT_EQ(disclaimer.count(), 1);
}

}  // namespace
