// The UI module through libkorva_ui.so, as the framework host drives it.
// Every test is its own ctest entry, so each lifecycle (and its Qt
// application) runs in a process of its own; ui tests run offscreen.
#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "korva/sdk/IKoModule.h"
#include "korva_agent_manager.pb.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "support/RecordingHostCallback.h"

namespace korva {
namespace {

constexpr const char* kClassId = "B10704D7-0D02-446D-9C76-0BED8B5636EF";
constexpr int32_t kInfoLevel = 1;
constexpr int32_t kWarnLevel = 2;
constexpr int32_t kErrorLevel = 3;

using GetClassObjectFn = IKoModule* (*)(const char*);

GetClassObjectFn LoadGetClassObject() {
  void* library = dlopen(KORVA_UI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<GetClassObjectFn>(dlsym(library, "GetClassObject"));
}

size_t CountLogs(const RecordingHostCallback& host, const std::string& text, int32_t level) {
  size_t count = 0;
  for (const auto& line : host.Logs()) {
    if (line.level == level && line.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

size_t CountCommands(const RecordingHostCallback& host, const std::string& name) {
  size_t count = 0;
  for (const auto& command : host.Commands()) count += command.msg_id == name ? 1 : 0;
  return count;
}

void SendCommand(IKoModule* module, const char* name, const char* uuid) {
  KoObjectPtr<KoPayload> request(KoPayload::Create());
  request->SetText(name, "", uuid);
  module->OnCommand("korva_core", request.Get());
}

void SendEvent(IKoModule* module, const std::string& name, const std::string& data,
               int32_t error_code = 0) {
  KoObjectPtr<KoPayload> event(KoPayload::Create());
  event->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
  event->SetErrorCode(error_code);
  module->OnEvent("korva_ui", event.Get());
}

std::string StatusData(int status) {
  AgentManagerPB::ConnectionStatusMsg message;
  message.set_status(static_cast<AgentManagerPB::ConnectionStatus>(status));
  message.set_username("alice");
  return message.SerializeAsString();
}

// Start returns before the interface is built; the answer to a command
// comes only once it is.
void StartAndWaitUntilReady(IKoModule* module, const RecordingHostCallback& host) {
  module->Start();
  SendCommand(module, "CORE_CMD_READY_PROBE", "");
  ASSERT_TRUE(host.WaitForEvents(1));
}

// The application's arguments, read on the GUI thread.
QStringList ApplicationArguments() {
  QStringList arguments;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { arguments = QCoreApplication::arguments(); },
      Qt::BlockingQueuedConnection);
  return arguments;
}

class KorvaUIModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    get_class_object_ = LoadGetClassObject();
    ASSERT_NE(get_class_object_, nullptr) << dlerror();
    module_ = KoObjectPtr<IKoModule>(get_class_object_(kClassId));
    ASSERT_TRUE(module_);
  }

  GetClassObjectFn get_class_object_ = nullptr;
  RecordingHostCallback host_;
  KoObjectPtr<IKoModule> module_;
};

TEST_F(KorvaUIModuleTest, OnlyTheExactClassIdGivesAModule) {
  EXPECT_EQ(get_class_object_(nullptr), nullptr);
  EXPECT_EQ(get_class_object_("b10704d7-0d02-446d-9c76-0bed8b5636ef"), nullptr);
  EXPECT_EQ(get_class_object_("B10704D7-0D02-446D-9C76-0BED8B5636EF "), nullptr);
  EXPECT_EQ(get_class_object_("0C720D9F-2B90-4176-81EB-D7463C84DEC0"), nullptr);
  // A new object has the count 0: one Release without AddRef frees it.
  IKoModule* fresh = get_class_object_(kClassId);
  ASSERT_NE(fresh, nullptr);
  fresh->Release();
}

TEST_F(KorvaUIModuleTest, CommandsAreAnsweredUnsupportedWithTheirUuid) {
  ASSERT_EQ(module_->Init("korva_ui", R"({"window_title": "Korva"})", &host_), 0);
  SendCommand(module_.Get(), "CORE_CMD_ANYTHING", "uuid-1");  // queued before Start
  module_->Start();
  SendCommand(module_.Get(), "CORE_CMD_OTHER", "");
  ASSERT_TRUE(host_.WaitForEvents(2));
  const auto events = host_.Events();
  EXPECT_EQ(events[0].target, "korva_core");
  EXPECT_EQ(events[0].msg_id, "CORE_CMD_ANYTHING");
  EXPECT_EQ(events[0].error_code, 4);
  EXPECT_EQ(events[0].uuid, "uuid-1");
  EXPECT_EQ(events[1].msg_id, "CORE_CMD_OTHER");
  EXPECT_EQ(events[1].error_code, 4);
  module_->Stop();
}

TEST_F(KorvaUIModuleTest, StopEndsTheInterfaceAndPostsProcessExitOnce) {
  ASSERT_EQ(module_->Init("korva_ui", "{}", &host_), 0);
  module_->Start();
  module_->Stop();
  EXPECT_EQ(CountLogs(host_, "[KorvaUIModule] qtThread exit, post FRAMEWORK_CMD_PROCESS_EXIT",
                      kInfoLevel),
            1u);
  EXPECT_EQ(CountCommands(host_, "FRAMEWORK_CMD_PROCESS_EXIT"), 1u);
  EXPECT_EQ(CountCommands(host_, "CORE_CMD_QUERY_AGENT_CONNECTION_STATUS"), 1u);
  for (const auto& command : host_.Commands()) EXPECT_EQ(command.target, "korva_ui");
  module_->Stop();  // a second Stop does nothing further
  EXPECT_EQ(CountCommands(host_, "FRAMEWORK_CMD_PROCESS_EXIT"), 1u);
}

TEST_F(KorvaUIModuleTest, StopWithoutStartReturnsAtOnce) {
  ASSERT_EQ(module_->Init("korva_ui", "{}", &host_), 0);
  module_->Stop();
  EXPECT_TRUE(host_.Commands().empty());
}

TEST_F(KorvaUIModuleTest, APolicyThatIsNotJsonLogsOneErrorAndTheInterfaceStarts) {
  ASSERT_EQ(module_->Init("korva_ui", "not json {", &host_), 0);
  EXPECT_EQ(CountLogs(host_, "Failed to parse korva ui policy!", kErrorLevel), 1u);
  StartAndWaitUntilReady(module_.Get(), host_);
  EXPECT_EQ(ApplicationArguments(), QStringList{""});
  module_->Stop();
  EXPECT_EQ(CountCommands(host_, "FRAMEWORK_CMD_PROCESS_EXIT"), 1u);
}

TEST_F(KorvaUIModuleTest, TheWindowTitleIsTheOnlyArgument) {
  ASSERT_EQ(module_->Init("korva_ui", R"({"window_title": "Korva Agent"})", &host_), 0);
  StartAndWaitUntilReady(module_.Get(), host_);
  EXPECT_EQ(ApplicationArguments(), QStringList{"Korva Agent"});
  module_->Stop();
}

TEST_F(KorvaUIModuleTest, WithoutADisplayCommandsAreStillAnsweredAndStopIsClean) {
  unsetenv("DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  ASSERT_EQ(module_->Init("korva_ui", "{}", &host_), 0);
  module_->Start();
  KoObjectPtr<KoPayload> event(KoPayload::Create());
  event->SetText("CORE_EVT_LAUNCH_MAIN_UI", "");
  module_->OnEvent("korva_ui", event.Get());
  SendCommand(module_.Get(), "CORE_CMD_ANYTHING", "uuid-2");
  ASSERT_TRUE(host_.WaitForEvents(1));
  EXPECT_EQ(host_.Events()[0].error_code, 4);
  EXPECT_EQ(host_.Events()[0].uuid, "uuid-2");
  size_t errors = 0;
  for (const auto& line : host_.Logs()) errors += line.level == kErrorLevel ? 1 : 0;
  EXPECT_EQ(errors, 1u);
  module_->Stop();
  EXPECT_TRUE(host_.Commands().empty());
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST_F(KorvaUIModuleTest, EventsQueuedBeforeTheInterfaceIsReadyAreHandledInOrder) {
  ASSERT_EQ(module_->Init("korva_ui", "{}", &host_), 0);
  for (int status : {3, 1, 2}) {
    SendEvent(module_.Get(), "CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", StatusData(status));
  }
  StartAndWaitUntilReady(module_.Get(), host_);
  std::vector<std::string> states;
  for (const auto& line : host_.Logs()) {
    const auto at = line.text.find("KorvaUIModule receive ui state:");
    if (at != std::string::npos) states.push_back(line.text.substr(at));
  }
  EXPECT_EQ(states, (std::vector<std::string>{"KorvaUIModule receive ui state:3",
                                              "KorvaUIModule receive ui state:1",
                                              "KorvaUIModule receive ui state:2"}));
  module_->Stop();
}

TEST_F(KorvaUIModuleTest, EventsAreDispatchedByTheirExactName) {
  ASSERT_EQ(module_->Init("korva_ui", "{}", &host_), 0);
  StartAndWaitUntilReady(module_.Get(), host_);
  const struct {
    std::string name;
    std::string data;
    int32_t error_code;
    size_t unknown_warnings;
    size_t state_lines;
  } kCases[] = {
      {"CORE_EVT_LAUNCH_MAIN_Ui", "", 0, 1, 0},
      {"CORE_EVT_LAUNCH_MAIN_UI ", "", 0, 1, 0},
      {"CORE_EVT_LAUNCH_MAIN_UI", "", 0, 0, 0},
      {"CORE_CMD_QUERY_AGENT_CONNECTION_STATUS", "", 0, 0, 0},
      {"CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", StatusData(2), 1, 0, 0},
      {"CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", "\xff\xff", 0, 0, 0},
      {"CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", StatusData(12), 0, 0, 1},
      {"KORVA_UI_CMD_QUERY_MODULE_INFO", "", 0, 0, 0},
  };
  size_t answers = 1;
  for (const auto& c : kCases) {
    const size_t logs_before = host_.Logs().size();
    SendEvent(module_.Get(), c.name, c.data, c.error_code);
    // The answer to a later command shows the event has been handled.
    SendCommand(module_.Get(), "CORE_CMD_READY_PROBE", "");
    ASSERT_TRUE(host_.WaitForEvents(++answers));
    size_t unknown = 0, states = 0, forwarded = 0;
    const auto logs = host_.Logs();
    for (size_t i = logs_before; i < logs.size(); ++i) {
      const std::string& text = logs[i].text;
      const bool unknown_line =
          text.find("Korva UI received unknown event " + c.name) != std::string::npos;
      if (logs[i].level == kWarnLevel && unknown_line) ++unknown;
      if (text.find("KorvaUIModule receive ui state:") != std::string::npos) ++states;
      if (text.find("Received events for korva ui: ") != std::string::npos) ++forwarded;
    }
    EXPECT_EQ(unknown, c.unknown_warnings) << c.name;
    EXPECT_EQ(states, c.state_lines) << c.name;
    EXPECT_EQ(forwarded, c.name == "KORVA_UI_CMD_QUERY_MODULE_INFO" ? 0u : 1u) << c.name;
  }
  module_->Stop();
}

}  // namespace
}  // namespace korva
