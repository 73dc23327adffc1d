// The UI module through libkorva_ui.so, as the framework host drives it,
// played by the UI harness. Every test is its own ctest entry, so each
// lifecycle (and its Qt application) runs in a process of its own; these
// run offscreen.
#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "korva_agent_manager.pb.h"
#include "korva_settings_manager.pb.h"
#include "korva_ui.pb.h"
#include "support/ui_harness/UiHarness.h"

namespace korva {
namespace {

constexpr int32_t kInfoLevel = 1;
constexpr int32_t kWarnLevel = 2;
constexpr int32_t kErrorLevel = 3;

std::string StatusData(int status) {
  AgentManagerPB::ConnectionStatusMsg message;
  message.set_status(static_cast<AgentManagerPB::ConnectionStatus>(status));
  message.set_username("alice");
  return message.SerializeAsString();
}

std::string ModuleInfoData(const std::string& id, const std::string& name) {
  KorvaUIPB::ModuleInfoResponse info;
  info.set_id(id);
  info.set_name(name);
  return info.SerializeAsString();
}

std::string SettingData(const std::string& id) {
  SettingsManagerPB::QuerySettingResponse response;
  response.set_settingid(id);
  response.set_value("\"en_US\"");
  return response.SerializeAsString();
}

std::string LanguageData(const std::string& language) {
  KorvaUIPB::AgentLanguageSetting setting;
  setting.set_language(language);
  return setting.SerializeAsString();
}

// The application's arguments, read on the GUI thread.
QStringList ApplicationArguments(UiHarness& ui) {
  QStringList arguments;
  ui.RunOnGuiThread([&] { arguments = QCoreApplication::arguments(); });
  return arguments;
}

class KorvaUIModuleTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(ui_.module(), nullptr); }

  UiHarness ui_;
};

TEST_F(KorvaUIModuleTest, OnlyTheExactClassIdGivesAModule) {
  UiHarness::GetClassObjectFn get_class_object = UiHarness::LoadGetClassObject();
  EXPECT_EQ(get_class_object(nullptr), nullptr);
  EXPECT_EQ(get_class_object("b10704d7-0d02-446d-9c76-0bed8b5636ef"), nullptr);
  EXPECT_EQ(get_class_object("B10704D7-0D02-446D-9C76-0BED8B5636EF "), nullptr);
  EXPECT_EQ(get_class_object("0C720D9F-2B90-4176-81EB-D7463C84DEC0"), nullptr);
  // A new object has the count 0: one Release without AddRef frees it.
  IKoModule* fresh = get_class_object(UiHarness::kClassId);
  ASSERT_NE(fresh, nullptr);
  fresh->Release();
}

TEST_F(KorvaUIModuleTest, CommandsAreAnsweredUnsupportedWithTheirUuid) {
  ASSERT_EQ(ui_.Init(R"({"window_title": "Korva"})"), 0);
  ui_.InjectCommand("CORE_CMD_ANYTHING", "uuid-1");  // queued before Start
  ASSERT_TRUE(ui_.Start());
  ui_.InjectCommand("CORE_CMD_OTHER");
  ASSERT_TRUE(ui_.Settle());
  std::vector<RecordingHostCallback::Posted> answers;
  for (const auto& event : ui_.host().Events()) {
    if (event.msg_id.rfind("CORE_CMD_", 0) == 0) answers.push_back(event);
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].target, "korva_core");
  EXPECT_EQ(answers[0].msg_id, "CORE_CMD_ANYTHING");
  EXPECT_EQ(answers[0].error_code, 4);
  EXPECT_EQ(answers[0].uuid, "uuid-1");
  EXPECT_EQ(answers[1].msg_id, "CORE_CMD_OTHER");
  EXPECT_EQ(answers[1].error_code, 4);
}

TEST_F(KorvaUIModuleTest, StopEndsTheInterfaceAndPostsProcessExitOnce) {
  ASSERT_EQ(ui_.Init("{}"), 0);
  ASSERT_TRUE(ui_.Start());
  ui_.Stop();
  const auto logs = ui_.host().Logs();
  auto at = [&](const std::string& text) {
    for (size_t i = 0; i < logs.size(); ++i) {
      if (logs[i].text.find(text) != std::string::npos) return i;
    }
    return logs.size();
  };
  // The window goes before the exit is announced.
  EXPECT_LT(at("[KorvaUIModule] release mainWindow"),
            at("[KorvaUIModule] qtThread exit, post FRAMEWORK_CMD_PROCESS_EXIT"));
  EXPECT_EQ(ui_.CountLogs("[KorvaUIModule] qtThread exit, post FRAMEWORK_CMD_PROCESS_EXIT",
                          kInfoLevel),
            1u);
  EXPECT_EQ(ui_.CountCommands("FRAMEWORK_CMD_PROCESS_EXIT"), 1u);
  EXPECT_EQ(ui_.CountCommands("CORE_CMD_QUERY_AGENT_CONNECTION_STATUS"), 1u);
  for (const auto& command : ui_.host().Commands()) EXPECT_EQ(command.target, "korva_ui");
  ui_.Stop();  // a second Stop does nothing further
  EXPECT_EQ(ui_.CountCommands("FRAMEWORK_CMD_PROCESS_EXIT"), 1u);
}

TEST_F(KorvaUIModuleTest, StopWithoutStartReturnsAtOnce) {
  ASSERT_EQ(ui_.Init("{}"), 0);
  ui_.Stop();
  EXPECT_TRUE(ui_.host().Commands().empty());
}

TEST_F(KorvaUIModuleTest, APolicyThatIsNotJsonLogsOneErrorAndTheInterfaceStarts) {
  ASSERT_EQ(ui_.Init("not json {"), 0);
  EXPECT_EQ(ui_.CountLogs("Failed to parse korva ui policy!", kErrorLevel), 1u);
  ASSERT_TRUE(ui_.Start());
  EXPECT_EQ(ApplicationArguments(ui_), QStringList{""});
  bool built = false;
  ui_.RunOnGuiThread([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      built |= widget->objectName() == "KorvaUIMainWindow";
    }
  });
  EXPECT_TRUE(built);
  ui_.Stop();
  EXPECT_EQ(ui_.CountCommands("FRAMEWORK_CMD_PROCESS_EXIT"), 1u);
}

TEST_F(KorvaUIModuleTest, TheWindowTitleIsTheOnlyArgument) {
  ASSERT_EQ(ui_.Init(R"({"window_title": "Korva Agent"})"), 0);
  ASSERT_TRUE(ui_.Start());
  EXPECT_EQ(ApplicationArguments(ui_), QStringList{"Korva Agent"});
}

TEST_F(KorvaUIModuleTest, APolicyWithoutWindowTitleGivesTheEmptyArgument) {
  ASSERT_EQ(ui_.Init(R"({"modules": []})"), 0);
  ASSERT_TRUE(ui_.Start());
  EXPECT_EQ(ApplicationArguments(ui_), QStringList{""});
  EXPECT_EQ(ui_.CountLogs("Failed to parse korva ui policy!", kErrorLevel), 0u);
}

TEST_F(KorvaUIModuleTest, WithoutADisplayCommandsAreStillAnsweredAndStopIsClean) {
  unsetenv("DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  ASSERT_EQ(ui_.Init("{}"), 0);
  ASSERT_TRUE(ui_.Start());
  ui_.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
  ui_.InjectCommand("CORE_CMD_ANYTHING", "uuid-2");
  ASSERT_TRUE(ui_.Settle());
  bool answered = false;
  for (const auto& event : ui_.host().Events()) {
    if (event.msg_id != "CORE_CMD_ANYTHING") continue;
    answered = true;
    EXPECT_EQ(event.error_code, 4);
    EXPECT_EQ(event.uuid, "uuid-2");
  }
  EXPECT_TRUE(answered);
  size_t errors = 0;
  for (const auto& line : ui_.host().Logs()) errors += line.level == kErrorLevel ? 1 : 0;
  EXPECT_EQ(errors, 1u);
  ui_.Stop();
  EXPECT_TRUE(ui_.host().Commands().empty());
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST_F(KorvaUIModuleTest, EventsQueuedBeforeTheInterfaceIsReadyAreHandledInOrder) {
  ASSERT_EQ(ui_.Init("{}"), 0);
  for (int status : {3, 1, 2}) {
    ui_.InjectEvent("CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", StatusData(status));
  }
  ASSERT_TRUE(ui_.Start());
  std::vector<std::string> states;
  for (const auto& line : ui_.host().Logs()) {
    const auto at = line.text.find("KorvaUIModule receive ui state:");
    if (at != std::string::npos) states.push_back(line.text.substr(at));
  }
  EXPECT_EQ(states, (std::vector<std::string>{"KorvaUIModule receive ui state:3",
                                              "KorvaUIModule receive ui state:1",
                                              "KorvaUIModule receive ui state:2"}));
}

TEST_F(KorvaUIModuleTest, TheScriptedAgentsStatusReachesTheWindow) {
  ui_.host().SetAgentStatus(12, "alice");
  ASSERT_EQ(ui_.Init("{}"), 0);
  ASSERT_TRUE(ui_.Start());
  // The status is asked for once the interface is up.
  ASSERT_TRUE(ui_.host().WaitForLogsWhere([](const auto& logs) {
    for (const auto& line : logs) {
      if (line.text.find("KorvaUIModule receive ui state:") != std::string::npos) return true;
    }
    return false;
  }));
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(ui_.CountLogs("KorvaUIModule receive ui state:12", kInfoLevel), 1u);
  EXPECT_EQ(ui_.CountLogs("Unknown event received: 12", kErrorLevel), 1u);
}

// One row a case: the event injected, and the lines it must (and must not)
// leave. Each case is followed by Settle, so what it handed the GUI thread
// has run too.
TEST_F(KorvaUIModuleTest, EventsAreDispatchedByTheirExactName) {
  ASSERT_EQ(ui_.Init("{}"), 0);
  ASSERT_TRUE(ui_.Start());
  struct Line {
    const char* text;
    int32_t level;
    size_t count;
  };
  const struct {
    std::string name;
    std::string data;
    int32_t error_code;
    std::vector<Line> lines;
  } kCases[] = {
      {"CORE_EVT_LAUNCH_MAIN_Ui", "", 0,
       {{"Korva UI received unknown event CORE_EVT_LAUNCH_MAIN_Ui", kWarnLevel, 1}}},
      {"CORE_EVT_LAUNCH_MAIN_UI ", "", 0,
       {{"Korva UI received unknown event CORE_EVT_LAUNCH_MAIN_UI ", kWarnLevel, 1}}},
      {"CORE_EVT_LAUNCH_MAIN_UI", "", 0,
       {{"Korva UI received unknown event", kWarnLevel, 0},
        {"Received events for korva ui: CORE_EVT_LAUNCH_MAIN_UI", kInfoLevel, 1}}},
      {"CORE_CMD_QUERY_AGENT_CONNECTION_STATUS", "", 0,
       {{"Korva UI received unknown event", kWarnLevel, 0},
        {"KorvaUIModule receive ui state", kInfoLevel, 0}}},
      // The answer to the module's own saved setting: quiet when it worked.
      {"CORE_CMD_SET_SETTING", "", 0,
       {{"Korva UI received unknown event", kWarnLevel, 0},
        {"did not save a setting", kWarnLevel, 0}}},
      {"CORE_CMD_SET_SETTING", "", 1,
       {{"Korva UI received unknown event", kWarnLevel, 0},
        {"[KorvaUIModule] the settings manager did not save a setting, error code 1", kWarnLevel,
         1}}},
      {"CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", StatusData(2), 1,
       {{"KorvaUIModule receive ui state", kInfoLevel, 0}}},
      {"CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", "\xff\xff", 0,
       {{"KorvaUIModule receive ui state", kInfoLevel, 0}}},
      {"CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", StatusData(12), 0,
       {{"KorvaUIModule receive ui state:12", kInfoLevel, 1},
        {"Unknown event received: 12", kErrorLevel, 1}}},
      {"CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", StatusData(11), 0,
       {{"KorvaUIModule receive ui state:11", kInfoLevel, 1},
        {"Unknown event received", kErrorLevel, 0}}},
      // The page-information answer is never passed on; without a name (or
      // data) it changes nothing.
      {"KORVA_UI_CMD_QUERY_MODULE_INFO", ModuleInfoData("page_a", ""), 0,
       {{"Received events for korva ui: ", kInfoLevel, 0},
        {"[KorvaUIMainWindow] SetWidgetInfo", kInfoLevel, 0}}},
      {"KORVA_UI_CMD_QUERY_MODULE_INFO", "", 0,
       {{"Received events for korva ui: ", kInfoLevel, 0},
        {"[KorvaUIMainWindow] SetWidgetInfo", kInfoLevel, 0}}},
      {"KORVA_UI_CMD_QUERY_MODULE_ABOUT_INFO", "\xff", 0,
       {{"Receive module about info", kInfoLevel, 1}, {"Parse about info failed", kErrorLevel, 1}}},
      {"CORE_CMD_QUERY_SETTING", "\xff", 0,
       {{"Receive query resp event", kInfoLevel, 1},
        {"[KorvaUIModule] QuerySettingResponse parse error", kErrorLevel, 1}}},
      {"CORE_CMD_QUERY_SETTING", SettingData("Other::setting"), 0,
       {{"Receive query resp event", kInfoLevel, 1},
        {"QuerySettingResponse parse error", kErrorLevel, 0}}},
      {"CORE_CMD_SYNC_AGENT_LANGUAGE", "\xff", 0,
       {{"KorvaUIModule sync language event", kInfoLevel, 1},
        {"Parse sync language info failed", kErrorLevel, 1}}},
      {"CORE_CMD_SYNC_AGENT_LANGUAGE", LanguageData("en_US"), 0,
       {{"Parse sync language info failed", kErrorLevel, 0}}},
      {"KORVA_UI_EVENT_QUERY_MODULE_ABOUT", "", 0,
       {{"Receive query about info event", kInfoLevel, 1}}},
      {"KORVA_UI_SHOW_ALERT_INFO_EVENT", "", 0,
       {{"Korva UI received unknown event", kWarnLevel, 0}}},
      {"KORVA_UI_EVENT_APP_TITLE_CHANGED", "", 0,
       {{"[KorvaUIMainWindow] OnAppTitleChanged", kInfoLevel, 1}}},
      {"KORVA_UI_EVENT_APP_LOGO_CHANGED", "", 0,
       {{"Korva UI received unknown event", kWarnLevel, 0}}},
      {"KORVA_UI_EVENT_SINGLE_NET_DISPLAY_SYNC", "\x08\x01", 0,
       {{"Korva UI received unknown event", kWarnLevel, 0}}},
      // Names the message handlers take never reach the table.
      {"CORE_EVT_DIAGNOSIS_LIST", "", 0,
       {{"[korva_ui] RecvDiagnosisList invalid payload()", kErrorLevel, 1},
        {"Korva UI received unknown event", kWarnLevel, 0}}},
      {"KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO", "\xff", 0,
       {{"[MenuController] AdminContactInfo ParseFromString failed", kErrorLevel, 1}}},
      {"CORE_CMD_FULL_DIAGNOSIS", "", 4,
       {{"[DiagnosticToolsWindow] handle full diagnostic info", kInfoLevel, 1}}},
  };
  for (const auto& c : kCases) {
    const size_t before = ui_.host().Logs().size();
    ui_.InjectEvent(c.name, c.data, c.error_code);
    ASSERT_TRUE(ui_.Settle());
    const auto logs = ui_.host().Logs();
    for (const Line& line : c.lines) {
      size_t count = 0;
      for (size_t i = before; i < logs.size(); ++i) {
        if (logs[i].level == line.level && logs[i].text.find(line.text) != std::string::npos) {
          ++count;
        }
      }
      EXPECT_EQ(count, line.count) << c.name << ": " << line.text;
    }
  }
}

std::string AboutData(const std::vector<std::vector<std::string>>& rows) {
  KorvaUIPB::ModuleAboutInfoResponse response;
  for (const auto& row : rows) {
    auto* about = response.add_aboutinfos();
    about->set_id(row[0]);
    about->set_name(row[1]);
    about->set_info(row[2]);
  }
  return response.SerializeAsString();
}

// What the dispatch hands the main window: its signals, spied on.
TEST_F(KorvaUIModuleTest, TheWindowsSignalsCarryWhatTheEventsCarry) {
  ASSERT_EQ(ui_.Init("{}"), 0);
  ASSERT_TRUE(ui_.Start());
  const char* kSignals[] = {
      SIGNAL(OnReceiveAboutInfo(QVector<QString>, QMap<QString, QPair<QString, QString>>)),
      SIGNAL(SyncLanguageSignal(QString)),
      SIGNAL(SingleNetDisplayChanged(std::string)),
      SIGNAL(CloudAppIconChanged()),
      SIGNAL(OnSetWidgetInfo(QString, QString, QString)),
      SIGNAL(OnConnectionStatusChange(int, QString)),
      SIGNAL(ActiveWindowSignal(bool)),
  };
  std::vector<QSignalSpy*> spies;
  ui_.RunOnGuiThread([&] {
    QWidget* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "KorvaUIMainWindow") window = widget;
    }
    ASSERT_NE(window, nullptr);
    for (const char* signal : kSignals) spies.push_back(new QSignalSpy(window, signal));
  });
  ASSERT_EQ(spies.size(), 7u);
  for (QSignalSpy* spy : spies) ASSERT_TRUE(spy->isValid());

  ui_.InjectEvent("KORVA_UI_CMD_QUERY_MODULE_ABOUT_INFO",
                  AboutData({{"b", "B", "1.0"}, {"a", "A", "2.0"}, {"b", "B2", "3.0"}}));
  ui_.InjectEvent("KORVA_UI_CMD_QUERY_MODULE_ABOUT_INFO", AboutData({}));
  ui_.InjectEvent("CORE_CMD_SYNC_AGENT_LANGUAGE", LanguageData("es_ES"));
  ui_.InjectEvent("KORVA_UI_EVENT_SINGLE_NET_DISPLAY_SYNC", std::string("\x08\x02\x00", 3));
  ui_.InjectEvent("KORVA_UI_EVENT_APP_LOGO_CHANGED");
  KorvaUIPB::ModuleInfoResponse info;
  info.set_id("page_a");
  info.set_name("Firewall");
  ui_.InjectEvent("KORVA_UI_CMD_QUERY_MODULE_INFO", info.SerializeAsString(), 0, "page_a");
  ui_.InjectEvent("CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", StatusData(3));
  ui_.InjectEvent("CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", StatusData(3), 1);
  ui_.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
  ASSERT_TRUE(ui_.Settle());

  ui_.RunOnGuiThread([&] {
    using InfoMap = QMap<QString, QPair<QString, QString>>;
    QSignalSpy& about = *spies[0];
    ASSERT_EQ(about.count(), 2);
    EXPECT_EQ(qvariant_cast<QVector<QString>>(about[0][0]), (QVector<QString>{"b", "a", "b"}));
    const InfoMap map = qvariant_cast<InfoMap>(about[0][1]);
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map["b"], qMakePair(QString("B2"), QString("3.0")));
    EXPECT_EQ(map["a"], qMakePair(QString("A"), QString("2.0")));
    EXPECT_TRUE(qvariant_cast<QVector<QString>>(about[1][0]).isEmpty());
    EXPECT_TRUE(qvariant_cast<InfoMap>(about[1][1]).isEmpty());
    ASSERT_EQ(spies[1]->count(), 1);
    EXPECT_EQ((*spies[1])[0][0].toString(), "es_ES");
    ASSERT_EQ(spies[2]->count(), 1);
    EXPECT_EQ(*static_cast<const std::string*>((*spies[2])[0][0].constData()),
              std::string("\x08\x02\x00", 3));
    EXPECT_EQ(spies[3]->count(), 1);
    ASSERT_EQ(spies[4]->count(), 1);
    EXPECT_EQ((*spies[4])[0][0].toString(), "page_a");
    EXPECT_EQ((*spies[4])[0][1].toString(), "Firewall");
    EXPECT_EQ((*spies[4])[0][2].toString(), "");
    ASSERT_EQ(spies[5]->count(), 1);  // the error answer emits nothing
    EXPECT_EQ((*spies[5])[0][0].toInt(), 3);
    EXPECT_EQ((*spies[5])[0][1].toString(), "alice");
    ASSERT_EQ(spies[6]->count(), 1);
    EXPECT_FALSE((*spies[6])[0][0].toBool());  // not centred
    for (QSignalSpy* spy : spies) delete spy;
  });
}

}  // namespace
}  // namespace korva
