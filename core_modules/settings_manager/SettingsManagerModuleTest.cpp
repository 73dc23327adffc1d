#include "settings_manager/SettingsManagerModule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ModuleFactory.h"
#include "korva_settings_manager.pb.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/RecordingHostCallback.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva {
namespace {

namespace fs = std::filesystem;

constexpr char kSettingsManager[] = "84BD54DF-4F18-405A-B094-9AD8DC7DC4AA";
constexpr char kChanged[] = "CORE_EVT_SETTING_CHANGED";

using Posted = RecordingHostCallback::Posted;

std::string SetRequest(const std::string& path, const std::string& value, bool is_string) {
  SettingsManagerPB::SetSettingRequest request;
  request.set_path(path);
  request.set_value(value);
  request.set_isstring(is_string);
  return request.SerializeAsString();
}

std::string DelRequest(const std::string& path, int32_t index) {
  SettingsManagerPB::DelSettingRequest request;
  request.set_path(path);
  request.set_index(index);
  return request.SerializeAsString();
}

// "<settingId>=<value>" of a query answer or change event.
std::string Setting(const Posted& posted) {
  SettingsManagerPB::QuerySettingResponse response;
  if (!response.ParseFromString(posted.data)) return "<unparsable>";
  return response.settingid() + "=" + response.value();
}

class SettingsManagerModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    module_ = KoObjectPtr<IKoModule>(ModuleFactory::Create(kSettingsManager));
    ASSERT_TRUE(module_);
    ASSERT_EQ(module_->Init("settings", R"({"location": "conf", "encryption": false})", &host_),
              0);
    module_->Start();
  }
  void TearDown() override {
    if (module_) module_->Stop();
  }

  std::string File(const std::string& owner) const {
    return dir_.Sub("state/conf/" + owner + ".json");
  }

  // What the module posted while it handled the command, up to and with
  // the answer (the last element).
  std::vector<Posted> Send(const std::string& sender, const std::string& name,
                           const std::string& data) {
    const size_t before = host_.Events().size();
    KoObjectPtr<KoPayload> request(KoPayload::Create());
    request->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()), "U1");
    EXPECT_EQ(module_->OnCommand(sender.c_str(), request.Get()), 0);
    EXPECT_TRUE(host_.WaitForEventsWhere([&](const std::vector<Posted>& events) {
      for (size_t i = before; i < events.size(); ++i) {
        if (events[i].msg_id == name && events[i].target == sender) return true;
      }
      return false;
    }));
    std::vector<Posted> events = host_.Events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_FALSE(events.empty());
    return events;
  }
  // The answer alone, with no other event posted.
  Posted Answer(const std::string& sender, const std::string& name, const std::string& data) {
    std::vector<Posted> events = Send(sender, name, data);
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? Posted() : events.back();
  }
  // The targets of the change events posted while handling a command.
  std::vector<std::string> Notified(const std::vector<Posted>& events) {
    std::vector<std::string> targets;
    for (const Posted& event : events) {
      if (event.msg_id != kChanged) continue;
      EXPECT_EQ(event.error_code, 0);
      EXPECT_EQ(event.uuid, "");
      targets.push_back(event.target);
    }
    return targets;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  LogCapture log_;
  RecordingHostCallback host_;
  KoObjectPtr<IKoModule> module_;
};

// A desktop user's ui or command launcher reaches the shared "System"
// settings and its own; another module's settings (here the certificate
// manager's record of the trust it installed) only root's modules reach.
TEST_F(SettingsManagerModuleTest, AUsersProcessReachesOnlyItsOwnAndTheSharedSettings) {
  const std::string record = R"({"rootCAFingerprints":["AB"]})";
  ASSERT_EQ(Send("certs", "CORE_CMD_SET_SETTING", SetRequest("cert_settings::*global*", record, false))
                .back()
                .error_code,
            0);
  const std::string kept = ReadFileBytes(File("cert_settings"));
  struct Case {
    std::string sender, name, data;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"korva_ui_alice.main_ui", "CORE_CMD_SET_SETTING",
       SetRequest("System::language", "\"fr\"", true), 0},
      {"korva_ui_alice.main_ui", "CORE_CMD_QUERY_SETTING", "System::language", 0},
      {"korva_ui_alice.main_ui", "CORE_CMD_SET_SETTING", SetRequest("zoom", "2", false), 0},
      {"korva_ui_alice.main_ui", "CORE_CMD_SET_SETTING",
       SetRequest("cert_settings::*global*", "null", false), 1},
      {"korva_ui_alice.main_ui", "CORE_CMD_SET_SETTING_USER",
       SetRequest("cert_settings::*global*", "null", false), 1},
      {"korva_ui_alice.main_ui", "CORE_CMD_ADD_SETTING",
       SetRequest("cert_settings::*global*.rootCAFingerprints", "\"CD\"", true), 1},
      {"korva_ui_alice.main_ui", "CORE_CMD_DEL_SETTING",
       DelRequest("cert_settings::*global*.rootCAFingerprints", 0), 1},
      {"korva_ui_alice.main_ui", "CORE_CMD_QUERY_SETTING", "cert_settings::*global*", 1},
      {"korva_ui_alice.main_ui", "CORE_CMD_SUBSCRIBE_SETTING_CHANGE", "cert_settings::*global*", 1},
      {"korva_ui_alice.main_ui", "CORE_CMD_SET_SETTING",
       SetRequest("korva_ui_bob.main_ui::zoom", "3", false), 1},
      {"korva_ui_alice.main_ui", "CORE_CMD_SET_SETTING", SetRequest("::zoom", "3", false), 1},
      {"cmd_launcher_alice", "CORE_CMD_SET_SETTING",
       SetRequest("cert_settings::*global*", "null", false), 1},
      {"certs", "CORE_CMD_QUERY_SETTING", "cert_settings::*global*", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.sender, c.name, c.data).back().error_code, c.code) << c.sender << " " << c.name;
  }
  EXPECT_EQ(ReadFileBytes(File("cert_settings")), kept);
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_WARN,
                             "SettingsManager refused to set setting cert_settings::*global* for "
                             "korva_ui_alice.main_ui"))
      << log_.Dump();
}

TEST_F(SettingsManagerModuleTest, QueriesAnswerTheSettingIdAndTheValue) {
  Posted never_set = Answer("M", "CORE_CMD_QUERY_SETTING", "language");
  EXPECT_EQ(never_set.error_code, 0);
  EXPECT_EQ(never_set.uuid, "U1");
  EXPECT_EQ(Setting(never_set), "M::language=");
  EXPECT_TRUE(fs::exists(File("M")));

  EXPECT_EQ(Answer("M", "CORE_CMD_SET_SETTING", SetRequest("language", "\"fr\"", true)).error_code,
            0);
  EXPECT_EQ(ReadFileBytes(File("M")), "{\n\t\"language\" : \"fr\"\n}");
  for (const char* name : {"CORE_CMD_QUERY_SETTING", "CORE_CMD_QUERY_SETTING_USER"}) {
    Posted answer = Answer("other", name, "M::language");
    EXPECT_EQ(answer.msg_id, name);
    EXPECT_EQ(answer.error_code, 0);
    EXPECT_EQ(Setting(answer), "M::language=\"fr\"");
  }
}

TEST_F(SettingsManagerModuleTest, BadRequestsAndUnknownNamesAreRefused) {
  struct Case {
    std::string name;
    std::string data;
    int32_t code;
    bool has_data;
    std::string log_line;
  };
  const Case cases[] = {
      {"CORE_CMD_NO_SUCH_SETTING", "x", 4, false, ""},
      {"CORE_CMD_QUERY_SETTING", "a::b::c", 1, false, "Unable to query value for setting: a::b::c"},
      {"CORE_CMD_QUERY_SETTING", "../x::k", 1, false, "Unable to query value for setting: ../x::k"},
      {"CORE_CMD_SET_SETTING", "\xff\xff", 1, false, "Invalid set setting request from M"},
      {"CORE_CMD_ADD_SETTING_USER", "\xff\xff", 1, false, "Invalid add setting request from M"},
      {"CORE_CMD_DEL_SETTING", "\xff\xff", 1, false, "Invalid del setting request from M"},
      {"CORE_CMD_SET_SETTING", SetRequest("../x::k", "1", false), 1, false,
       "Invalid setting path ../x::k"},
      {"CORE_CMD_SET_SETTING", SetRequest("a/b::k", "1", false), 1, false,
       "Invalid setting path a/b::k"},
      {"CORE_CMD_SET_SETTING", SetRequest("k", "bare", false), 1, false,
       "Failed to set setting for bare"},
      // Nested past the JSON reader's limit: refused, not thrown.
      {"CORE_CMD_SET_SETTING", SetRequest("k", std::string(5000, '['), false), 1, false, ""},
      {"CORE_CMD_DEL_SETTING", DelRequest("nothing", 0), 1, false,
       "Failed to delete setting nothing"},
      {"CORE_CMD_SUBSCRIBE_SETTING_CHANGE", "", 1, false,
       "Unable to subscribe M for setting changes to "},
      {"CORE_CMD_UNSUBSCRIBE_SETTING_CHANGE", "a::b::c", 1, false,
       "Unable to unsubscribe setting change for M"},
  };
  for (const Case& c : cases) {
    Posted answer = Answer("M", c.name, c.data);
    EXPECT_EQ(answer.msg_id, c.name);
    EXPECT_EQ(answer.error_code, c.code) << c.name << " " << c.log_line;
    EXPECT_EQ(!answer.data.empty(), c.has_data) << c.name;
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, c.log_line)) << c.log_line;
    }
  }
  // No file outside the location folder.
  EXPECT_FALSE(fs::exists(dir_.Sub("state/x.json")));
  EXPECT_FALSE(fs::exists(dir_.Sub("state/conf/a")));
}

TEST_F(SettingsManagerModuleTest, ChangesReachSubscribersOfTheSettingAndOfEnclosingOnes) {
  for (const char* subscription : {"A::x", "A::x.y"}) {
    EXPECT_EQ(Answer(subscription, "CORE_CMD_SUBSCRIBE_SETTING_CHANGE", subscription).error_code,
              0);
  }
  // A subscriber of its own setting, by a path without owner.
  EXPECT_EQ(Answer("A", "CORE_CMD_SUBSCRIBE_SETTING_CHANGE_USER", "z").error_code, 0);
  struct Case {
    std::string path;
    std::vector<std::string> notified;
  };
  const Case cases[] = {
      {"A::x.y", {"A::x", "A::x.y"}},
      {"A::x", {"A::x"}},
      {"A::z", {"A"}},
      {"A::q", {}},
  };
  for (const Case& c : cases) {
    const auto events = Send("A", "CORE_CMD_SET_SETTING", SetRequest(c.path, "1", false));
    EXPECT_EQ(events.back().error_code, 0);
    EXPECT_EQ(Notified(events), c.notified) << c.path;
  }
  // The owner learns of another module's change without subscribing; the
  // setter only when it subscribed, and before its answer.
  const auto by_other = Send("A", "CORE_CMD_ADD_SETTING", SetRequest("B::list", "\"v\"", false));
  EXPECT_EQ(Notified(by_other), std::vector<std::string>{"B"});
  EXPECT_EQ(Setting(by_other[0]), "B::list=\"v\"");
  ASSERT_EQ(Answer("A", "CORE_CMD_SUBSCRIBE_SETTING_CHANGE", "B::list").error_code, 0);
  const auto subscribed = Send("A", "CORE_CMD_DEL_SETTING", DelRequest("B::list", 0));
  ASSERT_EQ(subscribed.size(), 3u);
  EXPECT_EQ(Notified(subscribed), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Setting(subscribed[0]), "B::list=");
  EXPECT_EQ(subscribed[2].msg_id, "CORE_CMD_DEL_SETTING");
}

TEST_F(SettingsManagerModuleTest, SubscribingTwiceThenUnsubscribingOnceLeavesNone) {
  for (int i = 0; i < 2; ++i) Answer("W", "CORE_CMD_SUBSCRIBE_SETTING_CHANGE", "S::k");
  EXPECT_EQ(Answer("W", "CORE_CMD_UNSUBSCRIBE_SETTING_CHANGE", "S::k").error_code, 0);
  EXPECT_EQ(Answer("W", "CORE_CMD_UNSUBSCRIBE_SETTING_CHANGE", "S::never").error_code, 0);
  EXPECT_EQ(Notified(Send("S", "CORE_CMD_SET_SETTING", SetRequest("S::k", "1", false))),
            std::vector<std::string>{});
}

TEST_F(SettingsManagerModuleTest, AFileThatCannotBeReadFailsTheCommandAndStays) {
  fs::create_directories(File("Broken"));
  Posted query = Answer("M", "CORE_CMD_QUERY_SETTING", "Broken::k");
  EXPECT_EQ(query.error_code, 1);
  EXPECT_EQ(Setting(query), "Broken::k=");
  const auto set = Send("M", "CORE_CMD_SET_SETTING", SetRequest("Broken::k", "1", false));
  EXPECT_EQ(set.size(), 1u) << "no change event for a failed change";
  EXPECT_EQ(set.back().error_code, 1);
  EXPECT_TRUE(fs::is_directory(File("Broken")));
}

TEST_F(SettingsManagerModuleTest, APolicyNamesTheLocationFromTheNextCommandOn) {
  KoObjectPtr<KoPayload> policy(KoPayload::Create());
  policy->SetText("policy", R"({"json": "", "other": 1})");
  module_->OnPolicy(policy.Get());
  Answer("M", "CORE_CMD_SET_SETTING", SetRequest("k", "1", false));
  EXPECT_TRUE(fs::exists(File("M")));

  policy = KoObjectPtr<KoPayload>(KoPayload::Create());
  policy->SetText("policy", R"({"location": ""})");
  module_->OnPolicy(policy.Get());
  Answer("M", "CORE_CMD_SET_SETTING", SetRequest("k", "1", false));
  EXPECT_TRUE(fs::exists(dir_.Sub("state/M.json")));
}

TEST_F(SettingsManagerModuleTest, APolicyThatIsNoJsonFailsInit) {
  KoObjectPtr<IKoModule> other(ModuleFactory::Create(kSettingsManager));
  EXPECT_EQ(other->Init("s2", "not json", &host_), 1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "Failed to parse Settings Manager policy!"));
  EXPECT_EQ(other->Init("s2", R"({"location": 5})", &host_), 0);
  EXPECT_EQ(other->Init("s2", R"({"location": {}})", &host_), 1);
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "Failed to parse Settings Manager policy! Error: "));
}

}  // namespace
}  // namespace korva
