#include "uihost/UIHostModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModuleFactory.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva_agent_manager.pb.h"
#include "support/Eventually.h"
#include "support/RecordingHostCallback.h"

namespace korva::uihost_module {
namespace {

constexpr char kUIHost[] = "0C720D9F-2B90-4176-81EB-D7463C84DEC0";

using Posted = RecordingHostCallback::Posted;

Session ActiveSession(const std::string& user) {
  Session session;
  session.id = 1;
  session.user = user;
  session.uid = 60000;
  session.active = true;
  return session;
}

std::string SystemEvent(AgentManagerPB::SystemEventType type) {
  AgentManagerPB::CommSystemEvent event;
  event.set_type(type);
  return event.SerializeAsString();
}

// The module over a launcher whose executable does not exist and whose
// fixture session the test chooses, so nothing is ever started or ended.
class UIHostModuleTest : public testing::Test {
 protected:
  UIHostModuleTest() {
    ModuleBase::ResetLogForwardingForTesting();  // the library's log goes to host_
    module_ = KoObjectPtr<IKoModule>(ModuleFactory::Create(kUIHost));
    UILauncher::Options options;
    options.executable = "/nonexistent/korva_framework";
    options.sessions = [this] {
      std::lock_guard<std::mutex> lock(session_mutex_);
      return SessionProvider(std::vector<Session>{ActiveSession(session_user_)});
    };
    options.first_interval_ms = 3600000;  // no pass during a test
    ui_host()->SetLauncherOptionsForTesting(options);
  }
  ~UIHostModuleTest() override {
    module_->Stop();
    ModuleBase::ResetLogForwardingForTesting();
  }

  UIHostModule* ui_host() { return dynamic_cast<UIHostModule*>(module_.Get()); }
  void Init(const char* policy, int32_t expected = 0) {
    ASSERT_EQ(module_->Init("uihost", policy, &host_), expected) << policy;
  }

  void Command(const std::string& name, const std::string& data, const char* uuid = "U") {
    KoObjectPtr<KoPayload> payload(KoPayload::Create());
    payload->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()), uuid);
    ASSERT_EQ(module_->OnCommand("cmd", payload.Get()), 0);
  }
  void Event(const std::string& target, const std::string& name, const std::string& data) {
    KoObjectPtr<KoPayload> payload(KoPayload::Create());
    payload->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
    module_->OnEvent(target.c_str(), payload.Get());
  }
  void Policy(const std::string& text) {
    KoObjectPtr<KoPayload> payload(KoPayload::Create());
    payload->SetText("POLICY", text.c_str());
    module_->OnPolicy(payload.Get());
  }
  void Connect(const std::string& client_id) {
    Event("uihost", "FRAMEWORK_EVT_PROCESS_CONNECTED", client_id);
  }
  // Everything sent before is handled once this command is answered; the
  // answer is returned.
  Posted Answer(const std::string& name, const std::string& data) {
    const std::string uuid = "S" + std::to_string(++answers_);
    Command(name, data, uuid.c_str());
    Posted answer;
    EXPECT_TRUE(host_.WaitForEventsWhere([&](const std::vector<Posted>& events) {
      for (const Posted& e : events) {
        if (e.uuid == uuid) answer = e;
      }
      return !answer.uuid.empty();
    }));
    return answer;
  }
  void Sync() { Answer("SYNC", ""); }
  std::vector<std::string> TargetsOf(const std::string& name) const {
    std::vector<std::string> targets;
    for (const Posted& e : host_.Events()) {
      if (e.msg_id == name) targets.push_back(e.target);
    }
    return targets;
  }
  bool Logged(int32_t level, const std::string& text) const {
    for (const auto& line : host_.Logs()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }
  bool LoggedPrefix(int32_t level, const std::string& prefix) const {
    for (const auto& line : host_.Logs()) {
      if (line.level == level && line.text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  void SetSessionUser(const std::string& user) {
    std::lock_guard<std::mutex> lock(session_mutex_);
    session_user_ = user;
  }

  RecordingHostCallback host_;
  KoObjectPtr<IKoModule> module_;
  std::mutex session_mutex_;
  std::string session_user_ = "alice";
  int answers_ = 0;
};

TEST_F(UIHostModuleTest, ShowUiReachesTheUsersUiProcessOnly) {
  Init(R"({"ui_id": "main_ui", "manage_ui_processes": false})");
  module_->Start();
  Connect("korva_ui_alice");
  Posted shown = Answer("FRAMEWORK_CMD_SHOW_UI", "alice");
  EXPECT_EQ(shown.msg_id, "FRAMEWORK_CMD_SHOW_UI");
  EXPECT_EQ(shown.target, "cmd");
  EXPECT_EQ(shown.error_code, 0);
  EXPECT_EQ(TargetsOf("CORE_EVT_LAUNCH_MAIN_UI"),
            (std::vector<std::string>{"korva_ui_alice.main_ui."}));
  EXPECT_TRUE(
      Logged(KORVA_LOG_INFO, "UIHost sent CORE_EVT_LAUNCH_MAIN_UI to korva_ui_alice.main_ui."));

  EXPECT_EQ(Answer("FRAMEWORK_CMD_SHOW_UI", "bob").error_code, 1);
  EXPECT_TRUE(Logged(KORVA_LOG_ERROR, "UIHost unable to find ui process korva_ui_bob.main_ui"));
  EXPECT_EQ(Answer("FRAMEWORK_CMD_OTHER", "").error_code, 4);
  EXPECT_TRUE(Logged(KORVA_LOG_WARN, "UIHost received unknown command FRAMEWORK_CMD_OTHER"));
  EXPECT_EQ(TargetsOf("CORE_EVT_LAUNCH_MAIN_UI").size(), 1u);

  // A new ui_id is stored, but the launcher keeps the one it was made with.
  Policy(R"({"ui_id": "other_ui"})");
  EXPECT_EQ(Answer("FRAMEWORK_CMD_SHOW_UI", "alice").error_code, 1);
  EXPECT_TRUE(Logged(KORVA_LOG_ERROR, "UIHost unable to find ui process korva_ui_alice.other_ui"));
}

TEST_F(UIHostModuleTest, PlugInEventsGoToEveryUiProcessInTableOrder) {
  Init(R"({"ui_id": "main_ui", "manage_ui_processes": false})");
  module_->Start();
  Event("any.thing", "EVT_NOBODY_YET", "");  // two parts: not for a plug-in
  Event("x.y.settings_page", "EVT_NOBODY_YET", "");
  Connect("korva_ui_bob");
  Connect("korva_ui_alice");
  Connect("example1");  // not a ui process
  Event("any.thing.settings_page", "EVT_A", "data");
  Event("a.b.c.d", "EVT_B", "");
  Event("a.b.", "EVT_C", "");
  Sync();
  EXPECT_TRUE(TargetsOf("EVT_NOBODY_YET").empty());
  EXPECT_TRUE(Logged(KORVA_LOG_ERROR, "UIHost received unknown event EVT_NOBODY_YET"));
  EXPECT_EQ(TargetsOf("EVT_A"), (std::vector<std::string>{"korva_ui_alice.main_ui.settings_page",
                                                          "korva_ui_bob.main_ui.settings_page"}));
  EXPECT_EQ(host_.Events()[0].data, "data");
  EXPECT_EQ(TargetsOf("EVT_B"),
            (std::vector<std::string>{"korva_ui_alice.main_ui.c", "korva_ui_bob.main_ui.c"}));
  EXPECT_EQ(TargetsOf("EVT_C"),
            (std::vector<std::string>{"korva_ui_alice.main_ui.", "korva_ui_bob.main_ui."}));
  EXPECT_TRUE(Logged(KORVA_LOG_INFO,
                     "UIHost forwarding event EVT_A to korva_ui_alice.main_ui.settings_page"));

  Event("uihost", "FRAMEWORK_EVT_PROCESS_DISCONNECTED", "korva_ui_alice");
  Event("q.r.s", "EVT_D", "");
  Sync();
  EXPECT_EQ(TargetsOf("EVT_D"), (std::vector<std::string>{"korva_ui_bob.main_ui.s"}));
}

TEST_F(UIHostModuleTest, OnlyUserSwitchesLetTheLauncherEndAnotherUsersUi) {
  Init(R"({"ui_id": "main_ui", "manage_ui_processes": false})");
  module_->Start();
  Connect("korva_ui_alice");
  SetSessionUser("bob");
  Event("uihost", "CORE_EVT_COMMON_SYSTEM_EVENTS", SystemEvent(AgentManagerPB::USER_LOGOFF));
  Event("uihost", "CORE_EVT_COMMON_SYSTEM_EVENTS", SystemEvent(AgentManagerPB::MACHINE_SHUT_DOWN));
  Event("uihost", "CORE_EVT_COMMON_SYSTEM_EVENTS", "\xff\xff");
  Sync();
  EXPECT_EQ(ui_host()->launcher()->GetUIAddresses().size(), 1u);
  EXPECT_TRUE(Logged(KORVA_LOG_ERROR, "UIHost CommSystemEvent ParseFromString error."));

  SetSessionUser("alice");  // a lock: the same user stays
  Event("uihost", "CORE_EVT_COMMON_SYSTEM_EVENTS", SystemEvent(AgentManagerPB::USER_CHANGED));
  Sync();
  EXPECT_EQ(ui_host()->launcher()->GetUIAddresses().size(), 1u);

  SetSessionUser("bob");  // alice's ui process is gone already: the table empties
  Event("uihost", "CORE_EVT_COMMON_SYSTEM_EVENTS", SystemEvent(AgentManagerPB::USER_CHANGED));
  Sync();
  EXPECT_TRUE(ui_host()->launcher()->GetUIAddresses().empty());
  EXPECT_TRUE(Logged(KORVA_LOG_INFO, "Session changed(alice->bob), kill old UI(0)."));
}

TEST_F(UIHostModuleTest, PoliciesAreReadKeyByKey) {
  Init("{not json", 1);
  Init(std::string(5000, '[').c_str(), 1);  // nested past the reader's limit
  EXPECT_TRUE(Logged(KORVA_LOG_ERROR, "Failed to parse policy!"));
  EXPECT_EQ(ui_host()->launcher(), nullptr);

  // ui_id is read before the value that fails, and stays.
  Init(R"({"ui_id": "main_ui", "manage_ui_processes": "yes"})", 1);
  EXPECT_TRUE(LoggedPrefix(KORVA_LOG_ERROR, "Failed to parse policy! Error: "));
  EXPECT_EQ(ui_host()->launcher(), nullptr);

  Init(R"({"always_hash_user_id": true})");
  ASSERT_NE(ui_host()->launcher(), nullptr);
  EXPECT_EQ(ui_host()->launcher()->GetUserId("alice").size(), 64u);
  // manage_ui_processes stayed true: the worker runs, and Stop ends it also
  // after a policy cleared the flag.
  module_->Start();
  Policy(R"({"manage_ui_processes": false})");
  Sync();
  ASSERT_TRUE(
      Eventually([&] { return Logged(KORVA_LOG_INFO, "UILauncher WorkerThread starts."); }));
  module_->Stop();
  EXPECT_TRUE(Logged(KORVA_LOG_INFO, "UILauncher WorkerThread stopped."));
}

TEST_F(UIHostModuleTest, AnEmptyPolicyKeepsTheDefaults) {
  Init("{}");
  module_->Start();
  Connect("korva_ui_alice");
  EXPECT_EQ(Answer("FRAMEWORK_CMD_SHOW_UI", "alice").error_code, 0);
  EXPECT_EQ(TargetsOf("CORE_EVT_LAUNCH_MAIN_UI"), (std::vector<std::string>{"korva_ui_alice.."}));
  EXPECT_EQ(ui_host()->launcher()->GetUserId("alice"), "alice");
  EXPECT_TRUE(
      Eventually([&] { return Logged(KORVA_LOG_INFO, "UILauncher WorkerThread starts."); }));
}

}  // namespace
}  // namespace korva::uihost_module
