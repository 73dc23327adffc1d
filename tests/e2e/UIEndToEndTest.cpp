// The user interface end to end on a private X server: the staged
// korva_framework runs the shipped policy (settings manager, fault manager,
// UI host and the ui record's libkorva_ui.so) for the test's own user, with
// a recorder module (tests/fixtures/TestRecorderModule.cpp) in the master
// playing the module that publishes the connection status, asks for an
// alert and changes the agent's language. The UI host starts the ui process
// on the test's display; the X screen is grabbed and clicked from here.
#include <gtest/gtest.h>
#include <json/json.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korva_agent_manager.pb.h"
#include "korva_ui.pb.h"
#include "security/account/AccountUtils.h"
#include "support/Eventually.h"
#include "support/FileFixtures.h"
#include "support/JsonText.h"
#include "support/PipedChild.h"
#include "support/ProgramRun.h"
#include "support/QtTestApp.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"
#include "support/TextFixtures.h"

namespace {

std::string TestUser() {
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

// The visible top-level X windows whose name contains `name`, as their
// geometry on the screen.
std::vector<QRect> VisibleWindows(const QString& name) {
  QProcess search;
  search.start("xdotool", {"search", "--onlyvisible", "--name", name});
  search.waitForFinished(10000);
  std::vector<QRect> windows;
  for (const QString& id : QString(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    QProcess geometry;
    geometry.start("xdotool", {"getwindowgeometry", "--shell", id});
    geometry.waitForFinished(10000);
    QRect rect;
    for (const QString& line : QString(geometry.readAllStandardOutput()).split('\n')) {
      const QStringList pair = line.split('=');
      if (pair.size() != 2) continue;
      if (pair[0] == "X") rect.moveLeft(pair[1].toInt());
      if (pair[0] == "Y") rect.moveTop(pair[1].toInt());
      if (pair[0] == "WIDTH") rect.setWidth(pair[1].toInt());
      if (pair[0] == "HEIGHT") rect.setHeight(pair[1].toInt());
    }
    if (rect.width() > 1) windows.push_back(rect);
  }
  return windows;
}

void Click(const QPoint& at) {
  QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()),
                                "click", "1"});
}

void SaveScreen(const std::string& name) {
  QDir().mkpath(KORVA_SCREENSHOT_DIR);
  QGuiApplication::primaryScreen()->grabWindow(0).save(
      QString(KORVA_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png");
}

class UIEndToEndTest : public testing::Test {
 protected:
  UIEndToEndTest() {
    CopySignedFile(KORVA_TEST_RECORDER_MODULE, stage_.Path(RecorderFolder::kLibrary));
    CopySignedFile(KORVA_STAGE_DIR "/libkorva_ui.so", stage_.Path("libkorva_ui.so"));
  }

  // The shipped policy with the recorder `tester` in the master: once the
  // test writes its cue files it publishes the status "online" and asks for
  // an alert, then changes the agent's language to Spanish. The alert's
  // answers are routed to it. No product runs.
  void Configure() {
    Json::Value policy = ParseJsonText(ReadFileBytes(stage_.Path("policy.json")));
    AgentManagerPB::ConnectionStatusMsg online;
    online.set_status(static_cast<AgentManagerPB::ConnectionStatus>(3));
    online.set_username(user_);
    KorvaUIPB::ModuleAlertMsg alert;
    alert.set_infoen("Your device is online.");
    alert.set_infozh("设备已上线。");
    alert.set_msgtype(2);
    alert.set_icontype(1);
    auto* button = alert.add_buttons();
    button->set_texten("Got it");
    button->set_textzh("知道了");
    button->set_buttontype(7);
    button->set_stylesheet(":/qss/menu_action.qss");
    KorvaUIPB::AgentLanguageSetting spanish;
    spanish.set_language("es_ES");
    spanish.set_changed(true);

    Json::Value tester;
    tester["hex"] = true;
    Json::Value& steps = tester["on_start"];
    steps.append(Step("wait_for_file", dir_.Sub("cue_status")));
    steps.append(Event("CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", online.SerializeAsString()));
    steps.append(Event("KORVA_UI_SHOW_ALERT_INFO_EVENT", alert.SerializeAsString()));
    steps.append(Step("wait_for_file", dir_.Sub("cue_language")));
    steps.append(Event("CORE_CMD_SYNC_AGENT_LANGUAGE", spanish.SerializeAsString()));
    policy["modules"].append(recorders_.ModuleRecord("tester", tester));
    for (Json::Value& route : policy["routing"]["events"]) {
      if (route["event"] == "KORVA_UI_ALERT_RESPONSE_EVENT") route["destinations"].append("tester");
    }
    stage_.Write("policy.json", policy.toStyledString());
    std::filesystem::remove_all(stage_.Path("products/example"));
    stage_.Write("products/settings.json", R"({"load_order": [], "base": [], "active": []})");
  }

  static Json::Value Step(const char* key, const std::string& value) {
    Json::Value step;
    step[key] = value;
    return step;
  }
  static Json::Value Event(const char* name, const std::string& data) {
    Json::Value event;
    event["event"] = name;
    event["target"] = "";
    event["data_hex"] = HexOf(data);
    return event;
  }

  // The ui process writes its log lines to the master's terminal too, at
  // once (its log file gets them in batches).
  std::string UiLog() const { return master_->Output(); }
  bool UiLogSays(const std::string& text, size_t from = 0) const {
    return master_->WaitForText(text, from) != "";
  }

  const std::string user_ = TestUser();
  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  ScopedEnv session_user_{"KORVA_SESSION_USER", user_};
  RecorderFolder recorders_{dir_};
  std::unique_ptr<PipedChild> master_;
  StagedFramework stage_{dir_.Sub("stage")};
};

TEST_F(UIEndToEndTest, TheUiProcessShowsWhatTheAgentsModulesSend) {
  if (AccountUtils::GetCurrentUserName() != user_) {
    GTEST_SKIP() << "a login session of another user is active";
  }
  EnsureQtApp();
  Configure();
  master_ = std::make_unique<PipedChild>(stage_.Command({"debug"}));
  ASSERT_TRUE(master_->started());
  ASSERT_NE(master_->WaitForText("Client korva_ui_" + user_ + " connected"), "")
      << master_->Output();
  ASSERT_TRUE(UiLogSays("KorvaUIMainWindow tray visible")) << UiLog();

  // `korva_framework cmd ui` brings the main window up.
  const ProgramRun cmd = RunProgram(stage_.Command({"cmd", "ui"}));
  EXPECT_EQ(cmd.exit_code, 0) << cmd.output;
  ASSERT_TRUE(Eventually([] {
    for (const QRect& window : VisibleWindows(".")) {
      if (window.width() >= 900 && window.height() >= 580) return true;
    }
    return false;
  })) << UiLog();
  SaveScreen("e2e_main_window");

  // The status reaches the tray; the alert comes up, and its button's
  // answer reaches the module that asked.
  WriteFileBytes(dir_.Sub("cue_status"), "");
  EXPECT_TRUE(UiLogSays("KorvaUIModule receive ui state:3")) << UiLog();
  std::vector<QRect> alerts;
  // The alert box: the one window of its size.
  ASSERT_TRUE(Eventually([&] {
    alerts.clear();
    for (const QRect& window : VisibleWindows(".")) {
      if (window.width() > 400 && window.width() < 600 && window.height() < 300) {
        alerts.push_back(window);
      }
    }
    return alerts.size() == 1;
  })) << UiLog();
  SaveScreen("e2e_alert");
  const QRect box = alerts.front();
  Click(QPoint(box.right() - 24 - 20, box.bottom() - 24 - 16));
  KorvaUIPB::ModuleAlertRespMsg answer;
  answer.set_buttontype(7);
  answer.set_msgtype(2);
  EXPECT_TRUE(recorders_.WaitForLine("OnEvent tester tester KORVA_UI_ALERT_RESPONSE_EVENT - 0 " +
                                     HexOf(answer.SerializeAsString())))
      << recorders_.Dump() << UiLog();

  // The agent's language, sent by the module, is stored by the settings
  // manager and is the language of the next ui process.
  WriteFileBytes(dir_.Sub("cue_language"), "");
  EXPECT_TRUE(UiLogSays("UI Language load file: :/es_ES.qm")) << UiLog();
  const std::string settings = dir_.Sub("state/settings");
  EXPECT_TRUE(Eventually([&] {
    for (const std::string& name : FolderEntries(settings)) {
      if (ReadFileBytes(settings + "/" + name).find("es_ES") != std::string::npos) return true;
    }
    return false;
  }));
  const size_t lines = master_->LineCount();
  std::vector<pid_t> uis;
  for (pid_t pid : stage_.Running()) {
    if (pid != master_->pid()) uis.push_back(pid);
  }
  ASSERT_EQ(uis.size(), 1u);
  // A ui process that ends is started again by the UI host.
  ASSERT_EQ(kill(uis.front(), SIGTERM), 0);
  ASSERT_NE(master_->WaitForText("Client korva_ui_" + user_ + " connected", lines), "")
      << master_->Output();
  EXPECT_TRUE(UiLogSays("UI Language load file: :/es_ES.qm", lines)) << UiLog();

  // Ctrl-C ends the master and with it the ui process.
  ASSERT_EQ(kill(master_->pid(), SIGINT), 0);
  EXPECT_EQ(master_->WaitForExit(), 0) << master_->Output();
  EXPECT_TRUE(Eventually([&] { return stage_.Running().empty(); }));
}

}  // namespace
