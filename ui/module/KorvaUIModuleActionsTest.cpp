// The main window's actions and the interface language as the UI module
// runs them, through the UI harness with its scripted settings store; one
// module lifecycle a process.
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSystemTrayIcon>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "korva_fault_manager.pb.h"
#include "korva_settings_manager.pb.h"
#include "korva_ui.pb.h"
#include "support/FakeFileManager.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/ui_harness/UiHarness.h"

namespace korva {
namespace {

constexpr int32_t kInfoLevel = 1;
constexpr int32_t kErrorLevel = 3;
constexpr const char* kLanguageKey = "System::language";

std::string SettingAnswer(const std::string& key, const std::string& value) {
  SettingsManagerPB::QuerySettingResponse answer;
  answer.set_settingid(key);
  answer.set_value(value);
  return answer.SerializeAsString();
}

std::string LanguageMessage(const std::string& code) {
  KorvaUIPB::AgentLanguageSetting setting;
  setting.set_language(code);
  setting.set_changed(true);
  return setting.SerializeAsString();
}

class KorvaUIModuleActionsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ui_.module(), nullptr);
    ASSERT_EQ(ui_.Init("{}"), 0);
  }
  // For what the window asks the store in turn (showing it asks for the
  // pending policy update, a language from elsewhere is stored and asked
  // back): the answer is handled by the worker and reaches the window a
  // round later.
  void SettleRoundTrip() {
    ASSERT_TRUE(ui_.Settle());
    ASSERT_TRUE(ui_.Settle());
  }
  void StartAndShow() {
    ASSERT_TRUE(ui_.Start());
    ui_.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
    SettleRoundTrip();
  }

  // GUI thread only.
  static QWidget* MainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "KorvaUIMainWindow") return widget;
    }
    return nullptr;
  }
  // Runs a slot of the main window from the event loop, so that a modal box
  // it opens does not hold the test.
  void Queue(const char* slot) {
    ui_.RunOnGuiThread(
        [slot] { ASSERT_TRUE(QMetaObject::invokeMethod(MainWindow(), slot, Qt::QueuedConnection)); });
    ASSERT_TRUE(ui_.Settle());
  }
  void Click(const char* window, const char* button) {
    ui_.RunOnGuiThread([window, button] {
      QWidget* top = UiHarness::TopLevel(window);
      ASSERT_NE(top, nullptr) << window;
      auto* found = top->findChild<QAbstractButton*>(button);
      ASSERT_NE(found, nullptr) << button;
      found->click();
    });
    ASSERT_TRUE(ui_.Settle());
  }
  bool Visible(const char* window) {
    bool visible = false;
    ui_.RunOnGuiThread([&] { visible = UiHarness::TopLevel(window) != nullptr; });
    return visible;
  }
  QString Text(const char* window, const char* label) {
    QString text;
    ui_.RunOnGuiThread([&] {
      QWidget* top = UiHarness::TopLevel(window);
      if (top != nullptr) text = top->findChild<QLabel*>(label)->text();
    });
    return text;
  }
  std::vector<RecordingHostCallback::Posted> Commands(const std::string& name) {
    std::vector<RecordingHostCallback::Posted> found;
    for (const auto& command : ui_.host().Commands()) {
      if (command.msg_id == name) found.push_back(command);
    }
    return found;
  }
  std::vector<SettingsManagerPB::SetSettingRequest> LanguageWrites() {
    std::vector<SettingsManagerPB::SetSettingRequest> writes;
    for (const auto& command : Commands("CORE_CMD_SET_SETTING")) {
      SettingsManagerPB::SetSettingRequest request;
      EXPECT_TRUE(request.ParseFromString(command.data));
      if (request.path() == kLanguageKey) writes.push_back(request);
    }
    return writes;
  }
  size_t LanguageQueries() {
    size_t count = 0;
    for (const auto& command : Commands("CORE_CMD_QUERY_SETTING")) count += command.data == kLanguageKey;
    return count;
  }
  size_t Installs(const std::string& code) {
    return ui_.CountLogs("UI Language load file: :/" + code + ".qm", kInfoLevel);
  }
  std::string CheckedLanguage() {
    std::string checked;
    ui_.RunOnGuiThread([&] {
      for (const char* name : {"zhButton", "enButton", "esButton"}) {
        if (MainWindow()->findChild<QAbstractButton*>(name)->isChecked()) checked += name;
      }
    });
    return checked;
  }
  std::vector<KorvaUIPB::PrivacyPolicyUpdate> PolicyAnswers() {
    std::vector<KorvaUIPB::PrivacyPolicyUpdate> answers;
    for (const auto& command : Commands("KORVA_UI_CMD_POLICY_RESPONSE")) {
      answers.emplace_back();
      EXPECT_TRUE(answers.back().ParseFromString(command.data));
    }
    return answers;
  }

  // The system language is English whatever the machine's.
  ScopedEnv language_{"LANGUAGE", ""};
  ScopedEnv lc_all_{"LC_ALL", ""};
  ScopedEnv lc_messages_{"LC_MESSAGES", ""};
  ScopedEnv lang_{"LANG", "en_GB.UTF-8"};
  UiHarness ui_;
};

TEST_F(KorvaUIModuleActionsTest, StoredLanguageIsAppliedOrReplacedByTheSystemLanguage) {
  StartAndShow();
  // The harness stores Chinese: applied at start, nothing stored back.
  EXPECT_EQ(Installs("zh_CN"), 1u);
  EXPECT_TRUE(LanguageWrites().empty());
  EXPECT_EQ(CheckedLanguage(), "zhButton");

  const struct {
    const char* value;
    const char* installed;  // null: nothing installed
    bool stored;            // the system language stored back
  } cases[] = {
      {R"("es_ES")", "es_ES", false}, {R"("fr_FR")", "en_US", true}, {R"("")", "en_US", true},
      {"5", "en_US", true},           {"true", "en_US", true},       {R"("en_us")", "en_US", true},
      {"[]", "en_US", true},          {"", "en_US", true},           {"{", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const size_t writes = LanguageWrites().size();
    const size_t es = Installs("es_ES");
    const size_t en = Installs("en_US");
    ui_.InjectEvent("CORE_CMD_QUERY_SETTING", SettingAnswer(kLanguageKey, c.value));
    ASSERT_TRUE(ui_.Settle());
    const std::string installed = c.installed != nullptr ? c.installed : "";
    EXPECT_EQ(Installs("es_ES"), es + (installed == "es_ES"));
    EXPECT_EQ(Installs("en_US"), en + (installed == "en_US"));
    ASSERT_EQ(LanguageWrites().size(), writes + c.stored);
    if (c.stored) {
      EXPECT_EQ(LanguageWrites().back().value(), R"("en_US")");
      EXPECT_TRUE(LanguageWrites().back().isstring());
    }
  }
  EXPECT_EQ(ui_.CountLogs("Language event info empty", kInfoLevel), 1u);
  EXPECT_EQ(ui_.CountLogs("System language parse failed: 1, 0", kErrorLevel), 1u);
  EXPECT_EQ(CheckedLanguage(), "enButton");
  // No plug-ins: no language is pushed to any.
  EXPECT_TRUE(Commands("KORVA_UI_CMD_CHANGE_MODULE_LANGUAGE").empty());
}

TEST_F(KorvaUIModuleActionsTest, TheMainWindowInEnglishAndInSpanish) {
  ui_.host().Set(kLanguageKey, R"("en_US")");
  StartAndShow();
  EXPECT_EQ(Text("KorvaUIMainWindow", "lanTitle"), "Language");
  EXPECT_EQ(ui_.SaveScreenshots("language_en_US").size(), 1u);
  ui_.InjectEvent("CORE_CMD_QUERY_SETTING", SettingAnswer(kLanguageKey, R"("es_ES")"));
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(Text("KorvaUIMainWindow", "lanTitle"), "Idioma");
  EXPECT_EQ(CheckedLanguage(), "esButton");
  EXPECT_EQ(ui_.SaveScreenshots("language_es_ES").size(), 1u);
}

TEST_F(KorvaUIModuleActionsTest, ChoosingALanguageSwitchesEveryOpenWindow) {
  StartAndShow();
  // The current language: told to the agent again, nothing stored.
  Click("KorvaUIMainWindow", "zhButton");
  ASSERT_EQ(Commands("KORVA_UI_CMD_SYNC_LANGUAGE").size(), 1u);
  EXPECT_TRUE(LanguageWrites().empty());
  EXPECT_EQ(LanguageQueries(), 1u);  // the one at start

  // An open message box and diagnostic tools window follow the choice.
  Queue("ExitApplication");
  Queue("DiagnosticToolAction");
  ASSERT_TRUE(Visible("KorvaMessageBox"));
  ASSERT_TRUE(Visible("DiagnosticToolsWindow"));
  Click("KorvaUIMainWindow", "enButton");
  ASSERT_EQ(LanguageWrites().size(), 1u);
  EXPECT_EQ(LanguageWrites()[0].value(), R"("en_US")");
  EXPECT_FALSE(LanguageWrites()[0].isstring());
  EXPECT_EQ(LanguageQueries(), 2u);
  const auto syncs = Commands("KORVA_UI_CMD_SYNC_LANGUAGE");
  ASSERT_EQ(syncs.size(), 2u);
  KorvaUIPB::AgentLanguageSetting told;
  ASSERT_TRUE(told.ParseFromString(syncs[1].data));
  EXPECT_EQ(told.language(), "en_US");
  EXPECT_TRUE(told.changed());
  EXPECT_EQ(CheckedLanguage(), "enButton");
  EXPECT_EQ(Text("KorvaMessageBox", "promptMsg"),
            "If the interface is abnormal, you can try restarting to restore it. Restart now?");
  ui_.RunOnGuiThread([] {
    EXPECT_TRUE(MainWindow()->findChild<QSystemTrayIcon*>()->toolTip().endsWith("Status: Offline"));
    // The tools window lays its titles out for a language other than Chinese.
    EXPECT_EQ(UiHarness::TopLevel("DiagnosticToolsWindow")->findChild<QLabel*>("softwareTitle")->styleSheet(),
              "font-size: 14px; min-width: 136px");
  });
  Click("KorvaMessageBox", "cancelBtn");

  // From elsewhere: stored and applied, not told back.
  ui_.InjectEvent("CORE_CMD_SYNC_AGENT_LANGUAGE", LanguageMessage("es_ES"));
  SettleRoundTrip();
  EXPECT_EQ(LanguageWrites().size(), 2u);
  EXPECT_EQ(Commands("KORVA_UI_CMD_SYNC_LANGUAGE").size(), 2u);
  EXPECT_EQ(CheckedLanguage(), "esButton");

  // A code holding a double quote stays a JSON string and ends in the
  // system language.
  ui_.InjectEvent("CORE_CMD_SYNC_AGENT_LANGUAGE", LanguageMessage("es\",\"x"));
  SettleRoundTrip();
  const auto writes = LanguageWrites();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[2].value(), R"("es\",\"x")");
  EXPECT_FALSE(writes[2].isstring());
  EXPECT_EQ(writes[3].value(), R"("en_US")");
  EXPECT_EQ(CheckedLanguage(), "enButton");
  EXPECT_TRUE(Commands("FRAMEWORK_CMD_PROCESS_EXIT").empty());
}

TEST_F(KorvaUIModuleActionsTest, CollectedLogsAreShownOrTheFailureSaid) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path());
  ScopedEnv config_env("XDG_CONFIG_HOME", home.Sub("config"));
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString());
  OpenedUrls opened;
  StartAndShow();
  // The file manager lives on the GUI thread, whose loop delivers its calls.
  std::unique_ptr<FakeFileManager> manager;
  ui_.RunOnGuiThread([&] {
    manager = std::make_unique<FakeFileManager>();
    ASSERT_TRUE(manager->Register(bus.address()));
  });

  Queue("CollectLogs");
  const auto asks = Commands("KORVA_UI_CMD_FILE_COLLECT");
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].data, home.path() + "/Desktop");

  QDir().mkpath(QString::fromStdString(home.Sub("Desktop")));
  const std::string file = home.Sub("Desktop/logs.zip");
  std::ofstream(file) << "zip";
  ui_.InjectEvent("KORVA_UI_CMD_FILE_COLLECT", R"({"path": ")" + file + R"(", "result": 0})");
  ASSERT_TRUE(ui_.Settle());
  ui_.RunOnGuiThread([&] {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !manager->shown.isEmpty(); }, 30000));
    EXPECT_EQ(manager->shown, QStringList{QUrl::fromLocalFile(QString::fromStdString(file)).toString()});
  });
  EXPECT_TRUE(opened.paths.isEmpty());
  EXPECT_FALSE(Visible("KorvaMessageBox"));

  ui_.InjectEvent("KORVA_UI_CMD_FILE_COLLECT", R"({"path": "", "result": 509})");
  ASSERT_TRUE(ui_.Settle());
  ASSERT_TRUE(Visible("KorvaMessageBox"));
  EXPECT_EQ(Text("KorvaMessageBox", "promptMsg"), "文件不存在，无法收集");
  ui_.RunOnGuiThread([] {
    QWidget* box = UiHarness::TopLevel("KorvaMessageBox");
    EXPECT_TRUE(box->findChild<QPushButton*>("knowBtn")->isVisible());
    EXPECT_FALSE(box->findChild<QPushButton*>("cancelBtn")->isVisible());
    EXPECT_FALSE(box->findChild<QPushButton*>("confirmBtn")->isVisible());
  });
  EXPECT_FALSE(ui_.SaveScreenshots("collect_log_509").empty());
  Click("KorvaMessageBox", "knowBtn");
  EXPECT_FALSE(Visible("KorvaMessageBox"));

  ui_.InjectEvent("KORVA_UI_CMD_FILE_COLLECT", R"({"result": 400})");
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(ui_.CountLogs("[KorvaUIMainWindow] collect log file error: 400", kErrorLevel), 1u);
  EXPECT_EQ(Text("KorvaMessageBox", "promptMsg"), "收集日志失败");
  Click("KorvaMessageBox", "knowBtn");

  ui_.InjectEvent("KORVA_UI_CMD_FILE_COLLECT", "[]");
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(ui_.CountLogs("Parse FileCollectInfo failed:", kErrorLevel), 1u);
  EXPECT_FALSE(Visible("KorvaMessageBox"));
  ui_.RunOnGuiThread([&] {
    EXPECT_EQ(manager->shown.size(), 1);
    manager.reset();
  });
}

TEST_F(KorvaUIModuleActionsTest, OnlyAConfirmedRestartEndsTheProcess) {
  StartAndShow();
  const struct {
    const char* name;
    std::function<void(QWidget*)> answer;
  } refusals[] = {
      {"Cancel", [](QWidget* box) { box->findChild<QPushButton*>("cancelBtn")->click(); }},
      {"title bar", [](QWidget* box) {
         QMetaObject::invokeMethod(box->findChild<QWidget*>("korvaTitleBar"), "CloseBtnClick",
                                   Q_ARG(bool, false));
       }},
      {"Escape", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); }},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    Queue("ExitApplication");
    ASSERT_TRUE(Visible("KorvaMessageBox"));
    ui_.RunOnGuiThread([&] { refusal.answer(UiHarness::TopLevel("KorvaMessageBox")); });
    ASSERT_TRUE(ui_.Settle());
    EXPECT_FALSE(Visible("KorvaMessageBox"));
    EXPECT_TRUE(Commands("FRAMEWORK_CMD_PROCESS_EXIT").empty());
  }
  Queue("ExitApplication");
  Click("KorvaMessageBox", "confirmBtn");
  EXPECT_EQ(Commands("FRAMEWORK_CMD_PROCESS_EXIT").size(), 1u);
  EXPECT_EQ(ui_.CountLogs("[KorvaUIMainWindow] ExitApplication", kInfoLevel), 1u);
}

KorvaUIPB::PrivacyPolicyUpdate Update(const char* mode, bool privacy, bool user) {
  KorvaUIPB::PrivacyPolicyUpdate update;
  update.set_setting(mode);
  update.set_agreedprivacypolicy("pp-1");
  update.set_privacypolicy(privacy ? "pp-2" : "pp-1");
  update.set_agreeduseragreement("ua-1");
  update.set_useragreement(user ? "ua-2" : "ua-1");
  update.set_privacypolicyus("<p>Privacy</p>");
  update.set_useragreementus("<p>Agreement</p>");
  return update;
}

TEST_F(KorvaUIModuleActionsTest, AnAnnouncementIsAcknowledgedOnceAndStoredAsSeen) {
  StartAndShow();
  ui_.InjectEvent("KORVA_UI_POLICY_EVENT", Update("0", true, false).SerializeAsString());
  ASSERT_TRUE(ui_.Settle());
  auto answers = PolicyAnswers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].privacypolicyanswer(), 3);
  EXPECT_EQ(answers[0].useragreementanswer(), 0);
  const std::string stored = ui_.host().Value("System::policy");
  EXPECT_NE(stored.find(R"("agreedPrivacyPolicy":"pp-2")"), std::string::npos) << stored;
  ASSERT_TRUE(Visible("PrivacyPolicyChange"));
  ui_.RunOnGuiThread([] {
    QWidget* dialog = UiHarness::TopLevel("PrivacyPolicyChange");
    EXPECT_TRUE(dialog->findChild<QPushButton*>("okBtn")->isVisible());
    EXPECT_FALSE(dialog->findChild<QPushButton*>("agreeBtn")->isVisible());
  });
  Click("PrivacyPolicyChange", "okBtn");

  // Shown again, the window reads the stored update back: nothing to offer.
  ui_.RunOnGuiThread([] { MainWindow()->hide(); });
  ui_.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
  SettleRoundTrip();
  EXPECT_EQ(ui_.CountLogs("[KorvaUIMainWindow] no need to update", kErrorLevel), 1u);
  EXPECT_FALSE(Visible("PrivacyPolicyChange"));
  EXPECT_EQ(PolicyAnswers().size(), 1u);
}

TEST_F(KorvaUIModuleActionsTest, AnAgreementIsOfferedUntilAgreed) {
  StartAndShow();
  // Both documents: declined, the window hides and the next showing asks
  // again.
  ui_.InjectEvent("KORVA_UI_POLICY_EVENT", Update("1", true, true).SerializeAsString());
  ASSERT_TRUE(ui_.Settle());
  ASSERT_TRUE(Visible("PrivacyPolicyChange"));
  // A second update while the dialog is open replaces the stored one; the
  // dialog keeps the first.
  ui_.InjectEvent("KORVA_UI_POLICY_EVENT", Update("1", false, true).SerializeAsString());
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(ui_.host().Value("System::policy").find(R"("privacyPolicy":"pp-2")"), std::string::npos);
  const QString prompt = Text("PrivacyPolicyChange", "promptMsg");
  Click("PrivacyPolicyChange", "exitBtn");
  auto answers = PolicyAnswers();
  ASSERT_EQ(answers.size(), 1u);
  // Answered for the window's model, the second update (the user
  // agreement only).
  EXPECT_EQ(answers[0].privacypolicyanswer(), 0);
  EXPECT_EQ(answers[0].useragreementanswer(), 2);
  ui_.RunOnGuiThread([] { EXPECT_FALSE(MainWindow()->isVisible()); });

  ui_.InjectEvent("KORVA_UI_POLICY_EVENT", Update("1", true, true).SerializeAsString());
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(Text("PrivacyPolicyChange", "promptMsg"), prompt);
  Click("PrivacyPolicyChange", "exitBtn");
  answers = PolicyAnswers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].privacypolicyanswer(), 2);
  EXPECT_EQ(answers[1].useragreementanswer(), 2);

  ui_.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
  SettleRoundTrip();
  ASSERT_TRUE(Visible("PrivacyPolicyChange")) << "offered again at the next showing";
  Click("PrivacyPolicyChange", "agreeBtn");
  answers = PolicyAnswers();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].privacypolicyanswer(), 1);
  EXPECT_EQ(answers[2].useragreementanswer(), 1);
  const auto deletes = Commands("CORE_CMD_DEL_SETTING");
  ASSERT_EQ(deletes.size(), 1u);
  SettingsManagerPB::DelSettingRequest deleted;
  ASSERT_TRUE(deleted.ParseFromString(deletes[0].data));
  EXPECT_EQ(deleted.path(), "System::policy");

  // The user agreement only.
  ui_.InjectEvent("KORVA_UI_POLICY_EVENT", Update("1", false, true).SerializeAsString());
  ASSERT_TRUE(ui_.Settle());
  Click("PrivacyPolicyChange", "agreeBtn");
  answers = PolicyAnswers();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3].privacypolicyanswer(), 0);
  EXPECT_EQ(answers[3].useragreementanswer(), 1);
}

std::string DiagnosisList() {
  FaultManagerPB::ReportDiagnosisList report;
  report.set_module_id("korva_core");
  auto* item = report.mutable_diagnosis_list()->add_items();
  item->mutable_key()->set_type("DIAGNOSIS_TYPE_USER_DEVICE_CONFIG");
  item->mutable_key()->set_module_id("korva_core");
  item->mutable_key()->set_item("disk");
  return report.SerializeAsString();
}

TEST_F(KorvaUIModuleActionsTest, TheDiagnosticToolComesWithTheFirstListAndStopsOrphanRuns) {
  StartAndShow();
  const auto open_menu = [this] {
    ui_.RunOnGuiThread([] { MainWindow()->findChild<QPushButton*>("menuBtn")->click(); });
    ui_.InjectEvent("KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH");
    ui_.InjectEvent("KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO");
    ASSERT_TRUE(ui_.Settle());
  };
  const auto menu_texts = [this] {
    QStringList texts;
    ui_.RunOnGuiThread([&] {
      QMenu* menu = MainWindow()->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
      if (menu == nullptr) return;
      for (QAction* action : menu->actions()) texts << action->text();
    });
    return texts;
  };
  const auto close_menu = [this] {
    ui_.RunOnGuiThread([] { MainWindow()->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly)->close(); });
    ASSERT_TRUE(ui_.Settle());
  };
  open_menu();
  EXPECT_FALSE(menu_texts().contains("诊断工具"));
  close_menu();

  ui_.InjectEvent("CORE_EVT_DIAGNOSIS_LIST", DiagnosisList(), 0, "");
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(ui_.CountLogs("Should show diagnostic tools menu", kInfoLevel), 1u);
  open_menu();
  ASSERT_TRUE(menu_texts().contains("诊断工具"));
  close_menu();
  Queue("DiagnosticToolAction");
  Queue("DiagnosticToolAction");
  ui_.RunOnGuiThread([] {
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      windows += widget->objectName() == "DiagnosticToolsWindow" ? 1 : 0;
    }
    EXPECT_EQ(windows, 1);
  });
  EXPECT_EQ(Commands("CORE_CMD_FULL_DIAGNOSIS").size(), 1u);

  // Closed without an answer: the next result of the run stops it.
  ui_.RunOnGuiThread([] { delete UiHarness::TopLevel("DiagnosticToolsWindow"); });
  const size_t terminations = Commands("CORE_CMD_TERMINATE_DIAGNOSIS_HEAL").size();
  FaultManagerPB::DiagnosisResult result;
  result.mutable_key()->set_type("DIAGNOSIS_TYPE_USER_DEVICE_CONFIG");
  result.mutable_key()->set_item("disk");
  ui_.InjectEvent("CORE_EVT_REPORT_DIAGNOSIS_RESULT", result.SerializeAsString(), 0, "");
  ASSERT_TRUE(ui_.Settle());
  EXPECT_EQ(ui_.CountLogs("[KorvaUIMainWindow] accidental diagnosis event", kErrorLevel), 1u);
  EXPECT_EQ(Commands("CORE_CMD_TERMINATE_DIAGNOSIS_HEAL").size(), terminations + 1);
}

}  // namespace
}  // namespace korva
