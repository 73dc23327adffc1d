// The UI plug-in host through the module library on a private X server,
// with the test plug-in library (tests/support/ui_harness/TestUIPlugin.cpp)
// under several ids: signed copies of it in folders of the test's own,
// recording every call they receive with its thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>

#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "korva_ui.pb.h"
#include "support/Eventually.h"
#include "support/FileFixtures.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/TempDir.h"
#include "support/ui_harness/UiHarness.h"

namespace {

struct Call {
  std::string call;
  std::string id;
  std::string tid;
  std::string rest;
};

class PluginFolder {
 public:
  PluginFolder() { record_.emplace("KORVA_TEST_UI_PLUGIN_RECORD", record()); }

  // A signed copy of the plug-in library in the folder `name`, with an icon.
  std::string Library(const std::string& name) const {
    const std::string path = dir_.Sub(name + "/libplugin.so");
    CopySignedFile(KORVA_TEST_UI_PLUGIN, path);
    std::filesystem::copy_file(KORVA_UI_SOURCE_DIR "/resources/img/online.png",
                               dir_.Sub(name + "/icon.png"),
                               std::filesystem::copy_options::overwrite_existing);
    return path;
  }
  std::string Sub(const std::string& name) const { return dir_.Sub(name); }
  std::string record() const { return dir_.Sub("calls.txt"); }

  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      Call call;
      fields >> call.call >> call.id >> call.tid;
      std::getline(fields, call.rest);
      if (!call.rest.empty()) call.rest.erase(0, 1);
      calls.push_back(call);
    }
    return calls;
  }
  // "<call> <id>[ <rest>]" of the calls whose call is one of `names`.
  std::vector<std::string> Lines(const std::set<std::string>& names) const {
    std::vector<std::string> lines;
    for (const Call& call : Calls()) {
      if (names.count(call.call) == 0) continue;
      lines.push_back(call.call + " " + call.id + (call.rest.empty() ? "" : " " + call.rest));
    }
    return lines;
  }

 private:
  TempDir dir_;
  std::optional<ScopedEnv> record_;
};

Json::Value Entry(const std::string& id, const std::string& uuid, const std::string& location,
                  const std::string& name = "", const std::string& product = "") {
  Json::Value entry;
  entry["id"] = id;
  entry["uuid"] = uuid;
  entry["location"] = location;
  Json::Value policy(Json::objectValue);
  if (!name.empty()) {
    policy["name"] = name;
    policy["icon"] = "icon.png";
    policy["about"] = name + " facts";
  }
  entry["policy"] = policy;
  if (!product.empty()) entry["product"] = product;
  return entry;
}

std::string Policy(const std::vector<Json::Value>& modules,
                   const std::vector<Json::Value>& settings = {}) {
  Json::Value root;
  root["window_title"] = "Korva";
  for (const Json::Value& entry : modules) root["modules"].append(entry);
  for (const Json::Value& entry : settings) root["settings"].append(entry);
  return Json::FastWriter().write(root);
}

// The navigation buttons of the pages, in their order: (id, text, has icon).
std::vector<std::tuple<std::string, std::string, bool>> PageButtons() {
  std::vector<std::tuple<std::string, std::string, bool>> buttons;
  QWidget* window = UiHarness::TopLevel("KorvaUIMainWindow");
  if (window == nullptr) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "KorvaUIMainWindow") window = widget;
    }
  }
  QLayout* layout = window->findChild<QLayout*>("tabContentLayout");
  for (int index = 0; index < layout->count(); ++index) {
    auto* button = qobject_cast<QToolButton*>(layout->itemAt(index)->widget());
    if (button == nullptr) continue;
    buttons.emplace_back(button->objectName().toStdString(), button->text().toStdString(),
                         !button->icon().isNull());
  }
  return buttons;
}

// The text of the page shown in the main window.
std::string CurrentPage() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() != "KorvaUIMainWindow") continue;
    auto* pages = widget->findChild<QStackedWidget*>("featureWidget");
    auto* label = qobject_cast<QLabel*>(pages->currentWidget());
    return label != nullptr ? label->text().toStdString() : "";
  }
  return "";
}

bool Mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find(path) != std::string::npos;
}

class KorvaUIModulePluginTest : public testing::Test {
 protected:
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  PluginFolder folder;
  UiHarness ui;
};

TEST_F(KorvaUIModulePluginTest, PagesInPolicyOrderStartedAndQueriedInIdOrder) {
  ASSERT_EQ(ui.Init(Policy({Entry("beta", "page", folder.Library("b"), "Beta"),
                            Entry("alpha", "page", folder.Library("a"), "Alpha")})),
            0);
  ASSERT_TRUE(ui.Start());
  ASSERT_TRUE(ui.Settle());
  std::vector<std::string> lines = folder.Lines({"Start", "OnCommand"});
  lines.resize(4);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Start alpha", "OnCommand alpha korva_ui KORVA_UI_CMD_QUERY_MODULE_INFO -",
                                      "Start beta", "OnCommand beta korva_ui KORVA_UI_CMD_QUERY_MODULE_INFO -"}));
  ui.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
  ASSERT_TRUE(ui.Settle());
  ui.RunOnGuiThread([] {
    using Button = std::tuple<std::string, std::string, bool>;
    EXPECT_EQ(PageButtons(), (std::vector<Button>{{"beta", "Beta", true}, {"alpha", "Alpha", true}}));
  });
  // Init and Start on the GUI thread, one thread for all.
  std::set<std::string> gui_threads;
  for (const Call& call : folder.Calls()) {
    if (call.call == "Init" || call.call == "Start") gui_threads.insert(call.tid);
  }
  EXPECT_EQ(gui_threads.size(), 1u);
  EXPECT_EQ(ui.SaveScreenshots("plugins").size(), 1u);
}

TEST_F(KorvaUIModulePluginTest, RefusedMissingAndEntrylessLibrariesLeaveTheOthers) {
  const std::string unsigned_copy = folder.Sub("unsigned/libplugin.so");
  std::filesystem::create_directories(folder.Sub("unsigned"));
  std::filesystem::copy_file(KORVA_TEST_UI_PLUGIN, unsigned_copy);
  const std::string tampered = folder.Library("tampered");
  { std::ofstream(tampered, std::ios::app) << "x"; }
  const std::string missing = folder.Sub("missing/libplugin.so");
  const std::string no_entry = folder.Sub("noentry/libnoentry.so");
  CopySignedFile(KORVA_TEST_NO_ENTRY_MODULE, no_entry);
  ASSERT_EQ(ui.Init(Policy({Entry("unsigned", "page", unsigned_copy, "U"),
                            Entry("tampered", "page", tampered, "T"),
                            Entry("missing", "page", missing, "M"),
                            Entry("noentry", "page", no_entry, "N"),
                            Entry("nullobject", "unknown", folder.Library("n"), "Null"),
                            Entry("good", "page", folder.Library("g"), "Good")})),
            0);
  ASSERT_TRUE(ui.Start());
  ASSERT_TRUE(ui.Settle());
  for (const std::string id : {"unsigned", "tampered"}) {
    EXPECT_EQ(ui.CountLogs("UI plug-in " + id + " refused", 3), 1u) << id;
  }
  for (const std::string id : {"unsigned", "tampered", "missing", "noentry"}) {
    EXPECT_EQ(ui.CountLogs("Failed to load " + id + " from file ", 3), 1u) << id;
  }
  EXPECT_EQ(ui.CountLogs("Verify file signature failed", 3), 3u) << "the SDK's line, each";
  EXPECT_EQ(ui.CountLogs("Failed to get class object unknown from nullobject", 3), 1u);
  EXPECT_FALSE(Mapped(unsigned_copy));
  EXPECT_FALSE(Mapped(tampered));
  EXPECT_FALSE(Mapped(no_entry)) << "unloaded at once";
  EXPECT_TRUE(Mapped(folder.Sub("g/libplugin.so"))) << [] {
    std::ifstream maps("/proc/self/maps");
    return std::string((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  }();
  EXPECT_EQ(folder.Lines({"Start"}), std::vector<std::string>{"Start good"});
  ui.RunOnGuiThread([] {
    using Button = std::tuple<std::string, std::string, bool>;
    EXPECT_EQ(PageButtons(), (std::vector<Button>{{"good", "Good", true}}));
  });
}

TEST_F(KorvaUIModulePluginTest, LaterEntryOfAnIdWinsAndAMissingPolicyIsNull) {
  Json::Value without_policy = Entry("bare", "settings", folder.Library("s"));
  without_policy.removeMember("policy");
  ASSERT_EQ(ui.Init(Policy({Entry("twice", "page", folder.Library("one"), "First"),
                            Entry("twice", "page", folder.Library("two"), "Second")},
                           {without_policy})),
            0);
  ASSERT_TRUE(ui.Start());
  ASSERT_TRUE(ui.Settle());
  std::vector<std::string> inits;
  for (const Call& call : folder.Calls()) {
    if (call.call == "Init" && call.id == "bare") inits.push_back(call.rest);
  }
  EXPECT_EQ(inits, std::vector<std::string>{"null\\n"});
  EXPECT_EQ(folder.Lines({"Start", "Destroy"}),
            (std::vector<std::string>{"Destroy twice", "Start bare", "Start twice"}));
  ui.RunOnGuiThread([] {
    using Button = std::tuple<std::string, std::string, bool>;
    EXPECT_EQ(PageButtons(), (std::vector<Button>{{"twice", "Second", true}}));
  });
}

TEST_F(KorvaUIModulePluginTest, SettingsPluginGetsNoPageOrAboutQuery) {
  ui.host().Set("System::language", "\"en_US\"");
  ASSERT_EQ(ui.Init(Policy({Entry("page", "page", folder.Library("p"), "Page")},
                           {Entry("panel", "settings", folder.Library("s"), "Panel")})),
            0);
  ASSERT_TRUE(ui.Start());
  ui.InjectEvent("CUSTOM_EVENT", "hello", 0, "panel");
  ui.InjectEvent("KORVA_UI_EVENT_QUERY_MODULE_ABOUT");
  ASSERT_TRUE(Eventually([&] {
    const auto lines = folder.Lines({"OnCommand"});
    return std::count(lines.begin(), lines.end(),
                      "OnCommand page korva_ui KORVA_UI_CMD_QUERY_MODULE_ABOUT_INFO -") == 1;
  }));
  ASSERT_TRUE(ui.Settle());
  ui.Stop();
  std::vector<std::string> panel;
  for (const Call& call : folder.Calls()) {
    if (call.id == "panel" && (call.call == "Start" || call.call == "OnCommand" ||
                               call.call == "OnEvent" || call.call == "Stop")) {
      panel.push_back(call.call + (call.rest.empty() ? "" : " " + call.rest));
    }
  }
  ASSERT_GE(panel.size(), 2u);
  EXPECT_EQ(panel.front(), "Start");
  EXPECT_EQ(panel.back(), "Stop");
  std::multiset<std::string> middle(panel.begin() + 1, panel.end() - 1);
  EXPECT_EQ(middle, (std::multiset<std::string>{
                        "OnCommand korva_ui KORVA_UI_CMD_CHANGE_MODULE_LANGUAGE en_US",
                        "OnEvent panel CUSTOM_EVENT hello"}))
      << "a language change and its event, never a page or about query";
}

TEST_F(KorvaUIModulePluginTest, LanguageReachesEveryPluginAndEachAnswerRenamesThePages) {
  ui.host().Set("System::language", "\"en_US\"");
  Json::Value one = Entry("one", "page", folder.Library("1"), "One");
  one["policy"]["names"]["en_US"] = "One";
  one["policy"]["names"]["es_ES"] = "Uno";
  Json::Value two = Entry("two", "page", folder.Library("2"), "Two");
  two["policy"]["names"]["es_ES"] = "Dos";
  ASSERT_EQ(ui.Init(Policy({one, two}, {Entry("panel", "settings", folder.Library("s"))})), 0);
  ASSERT_TRUE(ui.Start());
  KorvaUIPB::AgentLanguageSetting spanish;
  spanish.set_language("es_ES");
  spanish.set_changed(true);
  ui.InjectEvent("CORE_CMD_SYNC_AGENT_LANGUAGE", spanish.SerializeAsString());
  // Each of the three plug-ins answers the change; each answer asks both
  // pages again.
  auto queries_after_spanish = [&](const std::string& id) {
    int queries = -1;
    for (const std::string& line : folder.Lines({"OnCommand"})) {
      if (line == "OnCommand " + id + " korva_ui KORVA_UI_CMD_CHANGE_MODULE_LANGUAGE es_ES") {
        queries = 0;
      } else if (queries >= 0 &&
                 line == "OnCommand " + id + " korva_ui KORVA_UI_CMD_QUERY_MODULE_INFO -") {
        ++queries;
      }
    }
    return queries;
  };
  ASSERT_TRUE(Eventually([&] {
    return queries_after_spanish("one") == 3 && queries_after_spanish("two") == 3 &&
           queries_after_spanish("panel") == 0;
  }));
  using Button = std::tuple<std::string, std::string, bool>;
  std::vector<Button> buttons;
  ASSERT_TRUE(Eventually([&] {
    ui.RunOnGuiThread([&] { buttons = PageButtons(); });
    return buttons == std::vector<Button>{{"one", "Uno", true}, {"two", "Dos", true}};
  })) << testing::PrintToString(buttons);
}

TEST_F(KorvaUIModulePluginTest, LaunchWithAProductShowsItsFirstListedPage) {
  ASSERT_EQ(ui.Init(Policy({Entry("other", "page", folder.Library("o"), "Other"),
                            Entry("zeta", "page", folder.Library("z"), "Zeta", "suite"),
                            Entry("able", "page", folder.Library("a"), "Able", "suite")})),
            0);
  ASSERT_TRUE(ui.Start());
  ui.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI", "nosuchproduct");
  ASSERT_TRUE(ui.Settle());
  std::string shown;
  bool visible = false;
  ui.RunOnGuiThread([&] {
    shown = CurrentPage();
    visible = UiHarness::TopLevel("KorvaUIMainWindow") != nullptr;
  });
  EXPECT_TRUE(visible);
  EXPECT_EQ(shown, "") << "the settings page stays";
  ui.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI", "suite");
  ASSERT_TRUE(ui.Settle());
  ui.RunOnGuiThread([&] { shown = CurrentPage(); });
  EXPECT_EQ(shown, "Zeta");
  ui.InjectEvent("KORVA_UI_EVENT_SWITCH_MODULE", "able");
  ASSERT_TRUE(ui.Settle());
  ui.RunOnGuiThread([&] { shown = CurrentPage(); });
  EXPECT_EQ(shown, "Able");
}

TEST_F(KorvaUIModulePluginTest, AddressedEventsReachThatPluginOnlyOnTheWorker) {
  ASSERT_EQ(ui.Init(Policy({Entry("one", "page", folder.Library("1"), "One"),
                            Entry("two", "page", folder.Library("2"), "Two")})),
            0);
  ASSERT_TRUE(ui.Start());
  ui.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI", "", 0, "two");
  ui.InjectEvent("PLUGIN_EVENT", "x", 0, "one");
  ASSERT_TRUE(ui.Settle());
  EXPECT_EQ(folder.Lines({"OnEvent"}),
            (std::vector<std::string>{"OnEvent two two CORE_EVT_LAUNCH_MAIN_UI -",
                                      "OnEvent one one PLUGIN_EVENT x"}));
  bool visible = true;
  ui.RunOnGuiThread([&] { visible = UiHarness::TopLevel("KorvaUIMainWindow") != nullptr; });
  EXPECT_FALSE(visible) << "the module did not take the launch itself";
  EXPECT_EQ(ui.CountLogs("Korva UI received unknown event PLUGIN_EVENT", 2), 0u);
  std::string init_thread;
  std::string event_thread;
  for (const Call& call : folder.Calls()) {
    if (call.call == "Init") init_thread = call.tid;
    if (call.call == "OnEvent") event_thread = call.tid;
  }
  EXPECT_NE(init_thread, event_thread) << "events come on the worker, Init on the GUI thread";
}

TEST_F(KorvaUIModulePluginTest, EventsSentWhileInitWaitsAreHandledAfterReadyInOrder) {
  Json::Value slow = Entry("slow", "page", folder.Library("s"), "Slow");
  const std::string cue = folder.Sub("go");
  slow["policy"]["init_wait_for_file"] = cue;
  ASSERT_EQ(ui.Init(Policy({slow})), 0);
  std::thread start([&] { EXPECT_TRUE(ui.Start()); });
  ASSERT_TRUE(Eventually([&] { return ui.CountLogs("KorvaUI loading module slow", 1) == 1; }));
  for (const char* name : {"FIRST", "SECOND", "THIRD"}) ui.InjectEvent(name, "", 0, "slow");
  WriteFileBytes(cue, "");
  start.join();
  ASSERT_TRUE(ui.Settle());
  EXPECT_EQ(folder.Lines({"Start", "OnEvent"}),
            (std::vector<std::string>{"Start slow", "OnEvent slow slow FIRST -",
                                      "OnEvent slow slow SECOND -", "OnEvent slow slow THIRD -"}));
}

TEST_F(KorvaUIModulePluginTest, ShutdownStopsAllBeforeReleasingAndUnloadsAfterTheWindow) {
  ASSERT_EQ(ui.Init(Policy({Entry("b", "page", folder.Library("b"), "B"),
                            Entry("a", "page", folder.Library("a"), "A")},
                           {Entry("s", "settings", folder.Library("s"), "S")})),
            0);
  ASSERT_TRUE(ui.Start());
  ASSERT_TRUE(ui.Settle());
  ui.Stop();
  const std::vector<std::string> lines =
      folder.Lines({"Stop", "Destroy", "WidgetDestroyed", "LibraryUnloaded"});
  ASSERT_EQ(lines.size(), 12u) << testing::PrintToString(lines);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"Stop a", "Stop b", "Stop s", "Destroy a", "Destroy b",
                                      "Destroy s"}));
  std::set<std::string> widgets(lines.begin() + 6, lines.begin() + 9);
  EXPECT_EQ(widgets, (std::set<std::string>{"WidgetDestroyed a", "WidgetDestroyed b",
                                            "WidgetDestroyed s"}));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.end()),
            std::vector<std::string>(3, "LibraryUnloaded -"))
      << "the libraries go after the window";
  EXPECT_EQ(ui.CountCommands("FRAMEWORK_CMD_PROCESS_EXIT"), 1u);
  EXPECT_FALSE(Mapped(folder.Sub("a/libplugin.so")));
}

}  // namespace
