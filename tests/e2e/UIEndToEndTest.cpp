// The user interface end to end on a private X server: the staged
// korva_framework runs the shipped policy (settings manager, fault manager,
// UI host and the ui record's libkorva_ui.so) for the test's own user, with
// a recorder module (tests/fixtures/TestRecorderModule.cpp) in the master
// playing the module that publishes the connection status, asks for an
// alert, changes the agent's language, answers the menu's queries and
// collects the logs. The UI host starts the ui process on the test's
// display; the X screen is grabbed and clicked from here.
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
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "korva_agent_manager.pb.h"
#include "korva_fault_manager.pb.h"
#include "korva_ui.pb.h"
#include "security/account/AccountUtils.h"
#include "support/Eventually.h"
#include "support/FaultManagerMessages.h"
#include "support/FileFixtures.h"
#include "support/JsonText.h"
#include "support/PipedChild.h"
#include "support/ProgramRun.h"
#include "support/QtTestApp.h"
#include "support/RecorderFolder.h"
#include "support/ScreenshotCompare.h"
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

// A diagnosis item of the tester's.
void SetKey(FaultManagerPB::DiagnosisItemKey* key, const char* type, const char* item) {
  key->set_type(type);
  key->set_module_id("tester");
  key->set_item(item);
}

std::string DiagnosisList() {
  FaultManagerPB::ReportDiagnosisList list;
  list.set_module_id("tester");
  for (const auto& [type, item, zh, en] :
       {std::make_tuple(fault_manager_messages::kNetwork, "gateway", "网关", "Gateway"),
        std::make_tuple(fault_manager_messages::kDevice, "driver", "驱动", "Controlador")}) {
    auto* entry = list.mutable_diagnosis_list()->add_items();
    SetKey(entry->mutable_key(), type, item);
    fault_manager_messages::SetText(entry->mutable_detail()->mutable_name(), zh, en);
    (*entry->mutable_detail()->mutable_name()->mutable_content())["es_ES"] = en;
    entry->mutable_detail()->set_healable(true);
    entry->mutable_detail()->set_diagnosis_time_ms(2000);
  }
  return list.SerializeAsString();
}

std::string DiagnosisResult(const char* type, const char* item, int status) {
  FaultManagerPB::DiagnosisResult result;
  SetKey(result.mutable_key(), type, item);
  fault_manager_messages::FillContent(result.mutable_diagnosis_content(), status);
  (*result.mutable_diagnosis_content()->mutable_result_text()->mutable_content())["es_ES"] =
      status == FaultManagerPB::DIAGNOSIS_STATUS_NORMAL ? "Correcto" : "Averiado";
  return result.SerializeAsString();
}

std::string HealResult(const char* type, const char* item) {
  FaultManagerPB::HealResult result;
  SetKey(result.mutable_key(), type, item);
  result.mutable_heal_content()->set_status(FaultManagerPB::HEAL_SUCCESS);
  fault_manager_messages::FillContent(
      result.mutable_heal_content()->mutable_diagnosis_content(),
      FaultManagerPB::DIAGNOSIS_STATUS_NORMAL);
  return result.SerializeAsString();
}

void Click(const QPoint& at) {
  QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()),
                                "click", "1"});
}

// Pixels inside `area` of the X screen that are the online icon's blue
// (`blue`) or not the tray's white background.
int TrayPixels(const QRect& area, bool blue) {
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor colour = screen.pixelColor(x, y);
      const bool is_blue = colour.blue() > 150 && colour.red() < 60 && colour.green() < 140;
      if (blue ? is_blue : colour != QColor(Qt::white)) ++count;
    }
  }
  return count;
}

// The middle of the online icon's blue pixels inside `area`.
QPoint BlueMiddle(const QRect& area) {
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  QRect blue;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor colour = screen.pixelColor(x, y);
      if (colour.blue() > 150 && colour.red() < 60 && colour.green() < 140) {
        blue |= QRect(x, y, 1, 1);
      }
    }
  }
  return blue.center();
}

void SaveScreen(const std::string& name) {
  QDir().mkpath(KORVA_SCREENSHOT_DIR);
  QGuiApplication::primaryScreen()->grabWindow(0).save(
      QString(KORVA_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png");
}

// The tray's tool tip's last line for status 3 in each catalogue, after the
// " | " that stands for its line break in the log.
constexpr const char* kOnlineTips[] = {" | 在线状态：在线", " | Status: Online",
                                       " | Estado: En línea"};

class UIEndToEndTest : public testing::Test {
 protected:
  UIEndToEndTest() {
    CopySignedFile(KORVA_TEST_RECORDER_MODULE, stage_.Path(RecorderFolder::kLibrary));
    stage_.CopyUserInterface();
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
    steps.append(Step("wait_for_file", dir_.Sub("cue_diagnosis")));
    steps.append(Event("CORE_EVT_DIAGNOSIS_LIST", DiagnosisList()));
    // The fault manager's requests: the gateway is fine, the driver faulty
    // until repaired.
    using fault_manager_messages::kDevice;
    using fault_manager_messages::kNetwork;
    tester["on_event"]["CORE_EVT_DIAGNOSIS"].append(Event(
        "CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisResult(kNetwork, "gateway", FaultManagerPB::DIAGNOSIS_STATUS_NORMAL)));
    tester["on_event"]["CORE_EVT_DIAGNOSIS"].append(Event(
        "CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisResult(kDevice, "driver", FaultManagerPB::DIAGNOSIS_STATUS_ABNORMAL)));
    tester["on_event"]["CORE_EVT_HEAL"].append(
        Event("CORE_EVT_HEAL_RESULT", HealResult(kDevice, "driver")));
    // The menu's two queries: registration is open and the administrator's
    // contact is there. The log collection: the collected file is missing.
    KorvaUIPB::AssertRegistrationSwitch open;
    open.set_open(true);
    KorvaUIPB::AdminContactInfo admin;
    admin.set_exist(true);
    Json::Value& answers = tester["answers"];
    answers[kRegistrationQuery]["data_hex"] = HexOf(open.SerializeAsString());
    answers[kAdminQuery]["data_hex"] = HexOf(admin.SerializeAsString());
    answers[kFileCollect]["data"] = R"({"path": "", "result": 509})";
    policy["modules"].append(recorders_.ModuleRecord("tester", tester));
    for (const char* command : {kRegistrationQuery, kAdminQuery, kFileCollect}) {
      Json::Value route;
      route["command"] = command;
      route["destination"] = "tester";
      policy["routing"]["commands"].append(route);
    }
    for (Json::Value& route : policy["routing"]["events"]) {
      for (const char* event : {"KORVA_UI_ALERT_RESPONSE_EVENT", kRegistrationWindow,
                                kAdminWindow}) {
        if (route["event"] == event) route["destinations"].append("tester");
      }
    }
    policy["routing"]["events"].append(
        ParseJsonText(R"({"event": "CORE_EVT_DIAGNOSIS", "destinations": ["tester"]})"));
    stage_.Write("policy.json", policy.toStyledString());
    std::filesystem::remove_all(stage_.Path("products/example"));
    stage_.Write("products/settings.json", R"({"load_order": [], "base": [], "active": []})");
  }

  static constexpr char kRegistrationQuery[] = "KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH";
  static constexpr char kAdminQuery[] = "KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO";
  static constexpr char kFileCollect[] = "KORVA_UI_CMD_FILE_COLLECT";
  static constexpr char kRegistrationWindow[] = "KORVA_UI_EVENT_OPEN_ASSET_REGISTRATION_WINDOW";
  static constexpr char kAdminWindow[] = "KORVA_UI_EVENT_OPEN_ADMIN_CONTACT_WINDOW";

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

  // The main window's menu, from its button: it comes up once both of its
  // queries are answered. The window is 920 x 600; the menu button's middle
  // is at (829, 33).
  bool OpenMenu(const QRect& main_window) {
    Click(main_window.topLeft() + QPoint(829, 33));
    return Eventually([&] { return MenuShown(main_window); });
  }
  // The menu's window has no name.
  static bool MenuShown(const QRect& main_window) {
    for (const QRect& window : VisibleWindows("")) {
      if (window.top() > main_window.top() + 40 && window.width() < 400) return true;
    }
    return false;
  }
  // Picks a menu item with the keys, and waits until the menu is gone (a
  // click while one is open does nothing).
  static bool PickMenuItem(const QRect& main_window, const QStringList& keys) {
    QProcess::execute("xdotool", QStringList{"key"} + keys + QStringList{"Return"});
    return Eventually([&] { return !MenuShown(main_window); });
  }
  // A message box, 540 to 700 pixels wide; invalid while none is shown.
  static QRect MessageBox() {
    for (const QRect& window : VisibleWindows(".")) {
      if (window.width() > 540 && window.width() < 700 && window.height() < 400) return window;
    }
    return QRect();
  }

  // The tester's journal lines of the commands named `name`.
  std::vector<std::string> CommandsOf(const std::string& name) const {
    std::vector<std::string> lines;
    for (const std::string& line : recorders_.Calls("OnCommand")) {
      if (line.find(" " + name + " ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // Index of the first line at `from` or later that contains `text`, once
  // it is there; npos when it never comes.
  size_t LineWith(const std::string& text, size_t from) const {
    if (master_->WaitForText(text, from).empty()) return std::string::npos;
    return master_->FindText(text, from);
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
  // trayer as the XEmbed tray host, along the top of the screen (the ui
  // process finds no StatusNotifierItem host without a session bus).
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  QProcess trayer;
  trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                          "--height", "40", "--SetDockType", "false", "--tint", "0xffffff",
                          "--transparent", "false"});
  ASSERT_TRUE(trayer.waitForStarted());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect tray_area(screen.width() - 200, 0, 200, 40);
  master_ = std::make_unique<PipedChild>(stage_.Command({"debug"}));
  ASSERT_TRUE(master_->started());
  ASSERT_NE(master_->WaitForText("Client korva_ui_" + user_ + " connected"), "")
      << master_->Output();
  ASSERT_TRUE(UiLogSays("KorvaUIMainWindow tray visible")) << UiLog();
  // The tray icon docks, not yet online.
  ASSERT_TRUE(Eventually([&] { return TrayPixels(tray_area, false) > 20; }));
  EXPECT_LE(TrayPixels(tray_area, true), 20);

  // `korva_framework cmd ui` brings the main window up.
  const ProgramRun cmd = RunProgram(stage_.Command({"cmd", "ui"}));
  EXPECT_EQ(cmd.exit_code, 0) << cmd.output;
  QRect main_window;
  ASSERT_TRUE(Eventually([&] {
    for (const QRect& window : VisibleWindows(".")) {
      if (window.width() >= 900 && window.height() >= 580) main_window = window;
    }
    return main_window.isValid();
  })) << UiLog();
  SaveScreen("e2e_main_window");

  // The status reaches the tray; the alert comes up, and its button's
  // answer reaches the module that asked.
  const size_t before_status = master_->LineCount();
  WriteFileBytes(dir_.Sub("cue_status"), "");
  EXPECT_TRUE(UiLogSays("KorvaUIModule receive ui state:3")) << UiLog();
  // The tray's tool tip reads online, in the language the ui process chose
  // from the environment; the tray shows the online icon.
  const std::string tip = master_->WaitForText("[KorvaUITray] status:3 tool tip:", before_status);
  EXPECT_TRUE(std::any_of(std::begin(kOnlineTips), std::end(kOnlineTips), [&](const char* text) {
    return tip.size() >= std::strlen(text) &&
           tip.compare(tip.size() - std::strlen(text), std::string::npos, text) == 0;
  })) << tip;
  EXPECT_TRUE(Eventually([&] { return TrayPixels(tray_area, true) > 20; }));
  // Hovered, the icon shows its tool tip (a window without a name) below
  // the tray.
  const QPoint icon = BlueMiddle(tray_area);
  QProcess::execute("xdotool", {"mousemove", QString::number(icon.x()), QString::number(icon.y())});
  EXPECT_TRUE(Eventually([&] {
    for (const QRect& window : VisibleWindows("")) {
      if (window.top() >= tray_area.bottom() - 10 && window.top() < 120 &&
          window.height() < 100 && window.right() > screen.width() - 400) {
        return true;
      }
    }
    return false;
  })) << UiLog();
  SaveScreen("e2e_tray_online");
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

  // The menu: the tester answers both of its queries true, so it has
  // "Asset registration" first and "Contact administrator" third from the
  // bottom (before About and Restart); each asks its owner for its window.
  ASSERT_TRUE(OpenMenu(main_window)) << UiLog();
  SaveScreen("e2e_menu");
  ASSERT_TRUE(PickMenuItem(main_window, {"Down"}));
  EXPECT_TRUE(recorders_.WaitForPrefix(std::string("OnEvent tester tester ") + kRegistrationWindow))
      << recorders_.Dump();
  ASSERT_TRUE(OpenMenu(main_window)) << UiLog();
  ASSERT_TRUE(PickMenuItem(main_window, {"Up", "Up", "Up"}));
  EXPECT_TRUE(recorders_.WaitForPrefix(std::string("OnEvent tester tester ") + kAdminWindow))
      << recorders_.Dump();
  for (const char* query : {kRegistrationQuery, kAdminQuery}) {
    EXPECT_FALSE(CommandsOf(query).empty()) << query << "\n" << recorders_.Dump();
  }
  // "Collect logs", third (no diagnostic tool yet): the command carries the
  // user's desktop folder; the tester's answer, a missing file, shows the
  // error box.
  ASSERT_TRUE(OpenMenu(main_window)) << UiLog();
  ASSERT_TRUE(PickMenuItem(main_window, {"Down", "Down", "Down"}));
  ASSERT_TRUE(Eventually([&] { return !CommandsOf(kFileCollect).empty(); })) << recorders_.Dump();
  const std::string collect = CommandsOf(kFileCollect).front();
  EXPECT_EQ(BytesOfHex(collect.substr(collect.rfind(' ') + 1)),
            QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString())
      << collect;
  QRect error_box;
  ASSERT_TRUE(Eventually([&] { return (error_box = MessageBox()).isValid(); })) << UiLog();
  SaveScreen("e2e_collect_log");
  // OK, the box's one 100 x 30 button, 25 and 24 pixels in from its right
  // and bottom edges.
  Click(QPoint(error_box.right() - 75, error_box.bottom() - 39));
  EXPECT_TRUE(Eventually([&] { return !MessageBox().isValid(); })) << UiLog();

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
  // Restart from the main window's menu, confirmed: the ui process ends and
  // the UI host starts the next one. Up picks the menu's last item, Restart.
  ASSERT_TRUE(OpenMenu(main_window)) << UiLog();
  ASSERT_TRUE(PickMenuItem(main_window, {"Up"}));
  QRect confirm;
  ASSERT_TRUE(Eventually([&] { return (confirm = MessageBox()).isValid(); })) << UiLog();
  SaveScreen("e2e_restart");
  // Confirm, the right-hand one of the box's two 100 x 30 buttons, 25 and 24
  // pixels in from the box's right and bottom edges.
  Click(QPoint(confirm.right() - 75, confirm.bottom() - 39));
  EXPECT_NE(master_->WaitForText("[KorvaUIMainWindow] ExitApplication", lines), "") << UiLog();
  ASSERT_NE(master_->WaitForText("Client korva_ui_" + user_ + " connected", lines), "")
      << master_->Output();
  EXPECT_TRUE(UiLogSays("UI Language load file: :/es_ES.qm", lines)) << UiLog();

  // A full diagnosis and a repair from the menu, through the real fault
  // manager: the tester's diagnosis list makes the menu offer the
  // diagnostic tool (its third item), which starts a full diagnosis.
  const size_t restarted = master_->LineCount();
  WriteFileBytes(dir_.Sub("cue_diagnosis"), "");
  ASSERT_TRUE(UiLogSays("Received events for korva: CORE_EVT_DIAGNOSIS_LIST", restarted));
  ASSERT_EQ(RunProgram(stage_.Command({"cmd", "ui"})).exit_code, 0);
  ASSERT_TRUE(Eventually([&] {
    const std::vector<QRect> windows = VisibleWindows(".");
    return std::find(windows.begin(), windows.end(), main_window) != windows.end();
  }));
  ASSERT_TRUE(OpenMenu(main_window)) << UiLog();
  ASSERT_TRUE(PickMenuItem(main_window, {"Down", "Down", "Down"}));
  EXPECT_TRUE(UiLogSays("[faults] Diagnosis finished.", restarted)) << UiLog();
  ASSERT_TRUE(UiLogSays("Received events for korva: CORE_EVT_REPORT_DIAGNOSIS_RESULT", restarted));
  QRect tools;
  ASSERT_TRUE(Eventually([&] {
    for (const QRect& window : VisibleWindows(".")) {
      if (window != main_window && window.width() > 600) tools = window;
    }
    return tools.isValid();
  })) << UiLog();
  QTest::qWait(500);
  SaveScreen("e2e_diagnosis");

  // Repair all ("fixBtn", 99 and 131 pixels from the window's right and top
  // edges): the fault manager asks the tester, whose result reaches
  // the rows.
  Click(QPoint(tools.right() - 99, tools.top() + 131));
  EXPECT_TRUE(UiLogSays("[DiagnosticToolsWindow] click fix", restarted)) << UiLog();
  EXPECT_TRUE(UiLogSays("[faults] Heal finished.", restarted)) << UiLog();
  EXPECT_TRUE(UiLogSays("Received events for korva: CORE_EVT_REPORT_HEAL_RESULT", restarted));
  EXPECT_TRUE(recorders_.WaitForPrefix("OnEvent tester tester CORE_EVT_HEAL "))
      << recorders_.Dump();
  QTest::qWait(500);
  SaveScreen("e2e_repair");

  // Ctrl-C ends the master and with it the ui process, in order: the
  // master's modules stop, then the ui process is told to exit, stops its
  // module and ends; the master ends after its IPC server has stopped. The
  // ui process writes to the master's terminal, so one process's line
  // written before a message to the other comes before that one's answer.
  const size_t before_stop = master_->LineCount();
  ASSERT_EQ(kill(master_->pid(), SIGINT), 0);
  EXPECT_EQ(master_->WaitForExit(), 0) << master_->Output();
  const std::string ui_id = "korva_ui_" + user_;
  const size_t handled = LineWith("Ctrl-C handled", before_stop);
  const size_t told = LineWith("write to module:" + ui_id + " success, msgId KORVA_COMMAND_EXIT",
                               before_stop);
  for (const char* module : {"tester", "uihost"}) {
    const size_t stopped = LineWith(std::string("Shutting down module ") + module, before_stop);
    EXPECT_LT(handled, stopped) << module << "\n" << master_->Output();
    EXPECT_LT(stopped, told) << module << "\n" << master_->Output();
  }
  for (const std::vector<std::string>& order :
       {std::vector<std::string>{"Ctrl-C handled",
                                 "write to module:" + ui_id + " success, msgId KORVA_COMMAND_EXIT",
                                 "KoProcessSlave process msg(KORVA_COMMAND_EXIT)",
                                 "Shutting down module " + ui_id + ".ui",
                                 "[KorvaUIModule] OnShutdown quit qtApp",
                                 "Unloading module " + ui_id + ".ui", "Korva ui process exiting"},
        std::vector<std::string>{"Ctrl-C handled", "Stop Ipc Server", "Ipc Server stop successfully",
                                 "Close library for module uihost", "korva exits"}}) {
    size_t from = before_stop;
    for (const std::string& text : order) {
      const size_t at = LineWith(text, from);
      ASSERT_NE(at, std::string::npos) << text << "\n" << master_->Output();
      from = at + 1;
    }
  }
  EXPECT_TRUE(Eventually([&] { return stage_.Running().empty(); }));
  trayer.kill();
  trayer.waitForFinished();
}


// A whole copy of the stage, run where the build and source trees cannot be
// seen (a mount namespace hides them, as root), shows the main window that
// `korva_framework cmd ui` asks for as it was reviewed: the ui process finds
// its widget libraries beside it and renders with the stage's fonts.conf
// (FONTCONFIG_FILE is not set for it), in Chinese from the locale.
TEST_F(UIEndToEndTest, ACopyOfTheStageShowsTheMainWindowAsReviewed) {
  if (AccountUtils::GetCurrentUserName() != user_) {
    GTEST_SKIP() << "a login session of another user is active";
  }
  EnsureQtApp();
  namespace fs = std::filesystem;
  // All of the stage but what a run left there, the designer plug-ins and the
  // AI-traffic module (its default ports are shared with other tests).
  const std::string copy = dir_.Sub("installed");
  fs::create_directories(copy);
  for (const auto& entry : fs::directory_iterator(KORVA_STAGE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name == "logs" || name == "ipc" || name == "plugins" ||
        name.starts_with("libkorva_llmproxy.so")) {
      continue;
    }
    if (entry.is_regular_file()) {
      PlaceStagedFile(entry.path(), copy + "/" + name);
    } else {
      fs::copy(entry.path(), copy + "/" + name, fs::copy_options::recursive);
    }
  }
  Json::Value policy = ParseJsonText(ReadFileBytes(copy + "/policy.json"));
  Json::Value modules(Json::arrayValue);
  for (const Json::Value& module : policy["modules"]) {
    if (module["id"] != "llmproxy") modules.append(module);
  }
  policy["modules"] = modules;
  WriteFileBytes(copy + "/policy.json", policy.toStyledString());

  ScopedEnv lang("LANG", "zh_CN.UTF-8");
  ScopedEnv lc_all("LC_ALL", "");
  ScopedEnv lc_messages("LC_MESSAGES", "");
  ScopedEnv language("LANGUAGE", "");
  ScopedEnv fonts("FONTCONFIG_FILE", "");
  unsetenv("FONTCONFIG_FILE");
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::vector<std::string> command = {copy + "/korva_framework", "debug"};
  if (geteuid() == 0) {
    // The build tree first: it may lie inside the source tree.
    command.insert(command.begin(),
                   {"/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c",
                    "mount -t tmpfs none \"$0\" && mount -t tmpfs none \"$1\" && shift && "
                    "exec \"$@\"",
                    KORVA_BUILD_DIR, KORVA_SOURCE_DIR});
  }
  struct EndCopy {
    std::string program;
    ~EndCopy() {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code link_error;
        if (fs::read_symlink(entry.path() / "exe", link_error).string() != program) continue;
        kill(static_cast<pid_t>(std::stol(entry.path().filename().string())), SIGKILL);
      }
    }
  } end_copy{copy + "/korva_framework"};
  master_ = std::make_unique<PipedChild>(command);
  ASSERT_TRUE(master_->started());
  ASSERT_NE(master_->WaitForText("Client korva_ui_" + user_ + " connected"), "")
      << master_->Output();
  EXPECT_NE(master_->WaitForText("[UIPlatformUtil] fonts from " + copy + "/fonts/fonts.conf"), "")
      << master_->Output();

  const ProgramRun cmd = RunProgram({copy + "/korva_framework", "cmd", "ui"});
  EXPECT_EQ(cmd.exit_code, 0) << cmd.output;
  QRect main_window;
  ASSERT_TRUE(Eventually([&] {
    for (const QRect& window : VisibleWindows(".")) {
      if (window.width() >= 900 && window.height() >= 580) main_window = window;
    }
    return main_window.isValid();
  })) << master_->Output();
  const QString reviewed = KORVA_SOURCE_DIR "/docs/screenshots/main_window_KorvaUIMainWindow.png";
  auto grab = [&] {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, main_window.x(), main_window.y(), main_window.width(),
                     main_window.height())
        .toImage();
  };
  // Once it has painted.
  Eventually([&] { return static_cast<bool>(MatchesReference(grab(), reviewed, 16, 0.01)); });
  EXPECT_TRUE(MatchesReference(grab(), reviewed, 16, 0.01));

  ASSERT_EQ(kill(master_->pid(), SIGINT), 0);
  EXPECT_EQ(master_->WaitForExit(), 0) << master_->Output();
}

}  // namespace
