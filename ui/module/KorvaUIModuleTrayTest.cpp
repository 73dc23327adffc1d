// The tray, the about window and the policy dispatch as the UI module runs
// them, through the UI harness (the module from libkorva_ui.so with a
// scripted host); one module lifecycle a process.
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtCore/QTranslator>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "korva_agent_manager.pb.h"
#include "korva_settings_manager.pb.h"
#include "korva_ui.pb.h"
#include "model/PolicyModel.h"
#include "support/ScreenshotCompare.h"
#include "support/ui_harness/UiHarness.h"

namespace korva {
namespace {

constexpr int32_t kInfoLevel = 1;
constexpr int32_t kErrorLevel = 3;

std::string Status(AgentManagerPB::ConnectionStatus status) {
  AgentManagerPB::ConnectionStatusMsg message;
  message.set_status(status);
  message.set_username("alice");
  return message.SerializeAsString();
}

std::string AboutAnswer(const std::vector<std::array<const char*, 3>>& rows) {
  KorvaUIPB::ModuleAboutInfoResponse response;
  for (const auto& [id, name, info] : rows) {
    auto* row = response.add_aboutinfos();
    row->set_id(id);
    row->set_name(name);
    row->set_info(info);
  }
  return response.SerializeAsString();
}

QImage Picture(const QIcon& icon) { return icon.pixmap(QSize(64, 64)).toImage(); }

class KorvaUIModuleTrayTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ui_.module(), nullptr);
    ASSERT_EQ(ui_.Init("{}"), 0);
  }
  void StartWithAgent(int status) {
    ui_.host().SetAgentStatus(status, "alice");
    ASSERT_TRUE(ui_.Start());
    ASSERT_TRUE(ui_.Settle());
  }

  // GUI thread only.
  static QWidget* MainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "KorvaUIMainWindow") return widget;
    }
    return nullptr;
  }
  static QSystemTrayIcon* Tray() { return MainWindow()->findChild<QSystemTrayIcon*>(); }
  static QList<QWidget*> AboutWindows() {
    QList<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "KorvaUIAboutWindow") found << widget;
    }
    return found;
  }
  static QList<QPair<QString, QString>> Rows(QWidget* about) {
    auto* form = about->findChild<QFormLayout*>("formLayout");
    QList<QPair<QString, QString>> rows;
    for (int row = 0; row < form->rowCount(); ++row) {
      rows.append({qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget())->text(),
                   qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::FieldRole)->widget())->text()});
    }
    return rows;
  }

  bool TrayShows(const char* icon) {
    bool shows = false;
    ui_.RunOnGuiThread([&] { shows = Picture(Tray()->icon()) == Picture(QIcon(icon)); });
    return shows;
  }
  // Chooses About in the tray's menu (its last item).
  void ChooseAbout() {
    ui_.RunOnGuiThread([] { Tray()->contextMenu()->actions().last()->trigger(); });
  }
  size_t AboutQueries() {
    size_t count = 0;
    for (const auto& event : ui_.host().Events()) {
      if (event.msg_id != "KORVA_UI_EVENT_QUERY_MODULE_ABOUT") continue;
      EXPECT_EQ(event.target, UiHarness::kModuleId);
      ++count;
    }
    return count;
  }

  UiHarness ui_;
};

TEST_F(KorvaUIModuleTrayTest, AgentStatusEventsChangeTheTrayIcon) {
  StartWithAgent(AgentManagerPB::CONNECTED);
  EXPECT_TRUE(TrayShows(":/img/online.png"));
  ui_.InjectEvent("CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", Status(AgentManagerPB::CONNECTION_FAILED));
  ASSERT_TRUE(ui_.Settle());
  EXPECT_TRUE(TrayShows(":/img/online.png"));
  ui_.InjectEvent("CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", Status(AgentManagerPB::DISCONNECTED));
  ASSERT_TRUE(ui_.Settle());
  EXPECT_TRUE(TrayShows(":/img/offline.png"));
  ui_.InjectEvent("CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", Status(AgentManagerPB::CONNECTING));
  ASSERT_TRUE(ui_.Settle());
  EXPECT_TRUE(TrayShows(":/img/init.png"));
  ui_.RunOnGuiThread([] { EXPECT_TRUE(Tray()->toolTip().endsWith(QString::fromUtf8("在线状态：离线"))); });
}

TEST_F(KorvaUIModuleTrayTest, AboutOpensOneWindowThatTheAnswersFill) {
  StartWithAgent(AgentManagerPB::CONNECTED);
  ChooseAbout();
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(AboutQueries(), 1u);
  ChooseAbout();
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(AboutQueries(), 2u);
  ui_.RunOnGuiThread([] {
    ASSERT_EQ(AboutWindows().size(), 1);
    EXPECT_TRUE(AboutWindows()[0]->isVisible());
  });

  ui_.InjectEvent("KORVA_UI_CMD_QUERY_MODULE_ABOUT_INFO",
                  AboutAnswer({{"core", "Core", "1.0"}, {"net", "Network", "2.0"}}));
  ui_.InjectEvent("KORVA_UI_CMD_QUERY_MODULE_ABOUT_INFO", AboutAnswer({{"core", "Core", "1.1"}}));
  ASSERT_TRUE(ui_.Settle());
  ui_.RunOnGuiThread([] {
    EXPECT_EQ(Rows(AboutWindows()[0]),
              (QList<QPair<QString, QString>>{{"Core", "1.1"}, {"Network", "2.0"}}));
  });
}

TEST_F(KorvaUIModuleTrayTest, PrivateDeploymentKeepsTheCopyrightHidden) {
  // The test installation has no network configuration: a private one.
  StartWithAgent(AgentManagerPB::CONNECTED);
  ChooseAbout();
  ASSERT_TRUE(ui_.Settle());
  auto translator = std::make_shared<QTranslator>();
  ui_.RunOnGuiThread([&] {
    ASSERT_TRUE(translator->load(":/en_US.qm"));
    QCoreApplication::installTranslator(translator.get());
  });
  ASSERT_TRUE(ui_.Settle());
  ui_.RunOnGuiThread([&] {
    QWidget* about = AboutWindows()[0];
    EXPECT_EQ(about->windowTitle(), "About");
    EXPECT_FALSE(about->findChild<QLabel*>("copyrightLabel")->isVisible());
    QCoreApplication::removeTranslator(translator.get());
  });
}

TEST_F(KorvaUIModuleTrayTest, ClosedAboutComesBackWithItsRows) {
  StartWithAgent(AgentManagerPB::CONNECTED);
  ChooseAbout();
  ui_.InjectEvent("KORVA_UI_CMD_QUERY_MODULE_ABOUT_INFO",
                  AboutAnswer({{"core", "Core version", "1.0.4"}, {"net", "Network module", "2.3.1"}}));
  ASSERT_TRUE(ui_.Settle());
  ui_.RunOnGuiThread([] {
    QWidget* bar = AboutWindows()[0]->findChild<QWidget*>("korvaTitleBar");
    QMetaObject::invokeMethod(bar, "CloseBtnClick", Q_ARG(bool, false));
    EXPECT_FALSE(AboutWindows()[0]->isVisible());
  });
  ChooseAbout();
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(AboutQueries(), 2u);
  ui_.RunOnGuiThread([] {
    ASSERT_EQ(AboutWindows().size(), 1);
    QWidget* about = AboutWindows()[0];
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(Rows(about).size(), 2);
    EXPECT_TRUE(MatchesReference(about, KORVA_UI_REFERENCES "/about_window.png"));
  });
  ui_.SaveScreenshots("about_again");
}

TEST_F(KorvaUIModuleTrayTest, PolicyEventAndStoredPolicyReachTheMainWindow) {
  StartWithAgent(AgentManagerPB::CONNECTED);
  std::unique_ptr<QSignalSpy> spy;
  ui_.RunOnGuiThread([&] {
    spy = std::make_unique<QSignalSpy>(MainWindow(), SIGNAL(SetPolicyModelSignal(PolicyModel, bool)));
  });
  ASSERT_TRUE(spy->isValid());

  KorvaUIPB::PrivacyPolicyUpdate update;
  update.set_setting("1");
  update.set_privacypolicy("pp-2");
  update.set_privacypolicyus("<p>Privacy</p>");
  ui_.InjectEvent("KORVA_UI_POLICY_EVENT", update.SerializeAsString());
  ui_.InjectEvent("KORVA_UI_POLICY_EVENT", "\xff\xff");
  PolicyModel stored;
  stored.updateMode = "0";
  stored.userAgreement = "ua-9";
  SettingsManagerPB::QuerySettingResponse answer;
  answer.set_settingid("System::policy");
  answer.set_value(stored.ToJsonStr());
  ui_.InjectEvent("CORE_CMD_QUERY_SETTING", answer.SerializeAsString());
  answer.set_value("[]");
  ui_.InjectEvent("CORE_CMD_QUERY_SETTING", answer.SerializeAsString());
  ASSERT_TRUE(ui_.Settle());

  ui_.RunOnGuiThread([&] {
    ASSERT_EQ(spy->count(), 2);
    const PolicyModel received = spy->at(0).at(0).value<PolicyModel>();
    EXPECT_EQ(received.updateMode, "1");
    EXPECT_EQ(received.privacyPolicy, "pp-2");
    EXPECT_EQ(received.privacyPolicyUs, "<p>Privacy</p>");
    EXPECT_TRUE(spy->at(0).at(1).toBool()) << "a new update is saved";
    const PolicyModel read_back = spy->at(1).at(0).value<PolicyModel>();
    EXPECT_EQ(read_back.updateMode, "0");
    EXPECT_EQ(read_back.userAgreement, "ua-9");
    EXPECT_FALSE(spy->at(1).at(1).toBool()) << "the stored one is not saved again";
    spy.reset();
  });
  EXPECT_EQ(ui_.CountLogs("[KorvaUIModule] HandlePolicyEvent", kInfoLevel), 2u);
  EXPECT_EQ(ui_.CountLogs("[KorvaUIModule] parse policy event failed", kErrorLevel), 1u);
}

}  // namespace
}  // namespace korva
