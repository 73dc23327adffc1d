// The settings manager of the core library end to end: the staged
// korva_framework runs it in the master as the shipped policy does, beside
// recorder modules (tests/fixtures/TestRecorderModule.cpp) in the master
// and in a product's slave process, which send it commands by script and
// journal what they receive.
#include <json/json.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korva_settings_manager.pb.h"
#include "support/FileFixtures.h"
#include "support/JsonText.h"
#include "support/PipedChild.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/StagedFramework.h"
#include "support/TextFixtures.h"
#include "support/TempDir.h"

namespace {

std::string SetLanguage(const std::string& value) {
  SettingsManagerPB::SetSettingRequest request;
  request.set_path("System::language");
  request.set_value(value);
  request.set_isstring(true);
  return HexOf(request.SerializeAsString());
}

std::string Setting(const std::string& id, const std::string& value) {
  SettingsManagerPB::QuerySettingResponse response;
  response.set_settingid(id);
  response.set_value(value);
  return HexOf(response.SerializeAsString());
}

Json::Value Send(const std::string& command, const std::string& data, int sync_ms = 0) {
  Json::Value send;
  send["command"] = command;
  send["data"] = data;
  if (sync_ms > 0) send["sync_ms"] = sync_ms;
  return send;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) return i;
  }
  return std::string::npos;
}

class CoreSettingsTest : public testing::Test {
 protected:
  CoreSettingsTest() {
    CopySignedFile(KORVA_TEST_RECORDER_MODULE, stage_.Path(RecorderFolder::kLibrary));
    CopySignedFile(KORVA_TEST_RECORDER_MODULE,
                   stage_.Path(std::string("products/p/") + RecorderFolder::kLibrary));
  }

  // A recorder module record journaling in hex.
  Json::Value Recorder(const std::string& id, Json::Value policy = Json::Value()) {
    if (!policy.isObject()) policy = Json::Value(Json::objectValue);
    policy["hex"] = true;
    return recorders_.ModuleRecord(id, policy);
  }

  // The shipped policy (the settings manager and its routes) with the
  // master's recorders `setter` and `System` added, and the product "p"
  // whose process p1 runs the recorder `p1.watcher`.
  void Configure(const Json::Value& setter_policy) {
    Json::Value policy = shipped_policy_;
    policy["modules"].append(Recorder("setter", setter_policy));
    policy["modules"].append(Recorder("System"));
    Json::Value unknown;
    unknown["command"] = "CORE_CMD_SETTING_UNKNOWN";
    unknown["destination"] = "settings";
    policy["routing"]["commands"].append(unknown);
    stage_.Write("policy.json", policy.toStyledString());

    Json::Value watcher;
    // Subscribes, then has the master's setter go on.
    Json::Value subscribe = Send("CORE_CMD_SUBSCRIBE_SETTING_CHANGE", "System::language", 5000);
    subscribe["until_ok"] = true;
    watcher["on_start"].append(subscribe);
    watcher["on_start"].append(Send("TEST_CMD_GO", ""));
    Json::Value product;
    product["product"]["id"] = "p";
    product["modules"].append(Recorder("p1.watcher", watcher));
    product["processes"].append(ParseJsonText(R"({"id": "p1"})"));
    product["routing"]["commands"].append(
        ParseJsonText(R"({"command": "TEST_CMD_GO", "destination": "setter"})"));
    stage_.Write("products/p/policy.json", product.toStyledString());
    stage_.Write("products/settings.json", R"({"load_order": ["p"], "base": ["p"]})");
  }

  void StopMaster() {
    ASSERT_EQ(kill(master_->pid(), SIGINT), 0);
    EXPECT_EQ(master_->WaitForExit(), 0) << master_->Output();
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  RecorderFolder recorders_{dir_};
  std::unique_ptr<PipedChild> master_;
  StagedFramework stage_{dir_.Sub("stage")};
  const Json::Value shipped_policy_ = ParseJsonText(ReadFileBytes(stage_.Path("policy.json")));
};

TEST_F(CoreSettingsTest, ASettingIsKeptAnsweredAndAnnouncedAcrossProcesses) {
  Json::Value setter;
  Json::Value& go = setter["on_command"]["TEST_CMD_GO"];
  go.append(Send("CORE_CMD_SUBSCRIBE_SETTING_CHANGE", "System::language", 30000));
  Json::Value set = Send("CORE_CMD_SET_SETTING", "");
  set.removeMember("data");
  set["data_hex"] = SetLanguage("\"fr\"");
  go.append(set);
  go.append(Send("CORE_CMD_QUERY_SETTING", "System::language"));
  go.append(Send("CORE_CMD_QUERY_SETTING_USER", "System::language"));
  go.append(Send("CORE_CMD_SETTING_UNKNOWN", "x"));
  Configure(setter);

  master_ = std::make_unique<PipedChild>(stage_.Command({"debug"}));
  ASSERT_TRUE(master_->started());
  ASSERT_NE(master_->WaitForText("Module settings loaded successfully"), "") << master_->Output();
  ASSERT_TRUE(recorders_.WaitForPrefix("OnEvent setter setter CORE_CMD_SETTING_UNKNOWN "))
      << recorders_.Dump() << master_->Output();

  const std::string changed = "CORE_EVT_SETTING_CHANGED - 0 " +
                              Setting("System::language", "\"fr\"");
  const std::vector<std::string> journal = recorders_.Journal();
  // The slave's subscriber and the owner, told without subscribing.
  EXPECT_TRUE(recorders_.WaitForLine("OnEvent p1.watcher p1.watcher " + changed))
      << recorders_.Dump();
  EXPECT_NE(IndexOf(journal, "OnEvent System System " + changed), std::string::npos);
  // The setter subscribed too: its event comes before its answer.
  const size_t event = IndexOf(journal, "OnEvent setter setter " + changed);
  const size_t answer = IndexOf(journal, "OnEvent setter setter CORE_CMD_SET_SETTING - 0 -");
  ASSERT_NE(event, std::string::npos) << recorders_.Dump();
  ASSERT_NE(answer, std::string::npos) << recorders_.Dump();
  EXPECT_LT(event, answer);
  const std::string fr = Setting("System::language", "\"fr\"");
  for (const char* name : {"CORE_CMD_QUERY_SETTING", "CORE_CMD_QUERY_SETTING_USER"}) {
    EXPECT_NE(IndexOf(journal, std::string("OnEvent setter setter ") + name + " - 0 " + fr),
              std::string::npos)
        << name << "\n"
        << recorders_.Dump();
  }
  EXPECT_NE(IndexOf(journal, "OnEvent setter setter CORE_CMD_SETTING_UNKNOWN - 4 -"),
            std::string::npos);

  const std::string file = dir_.Sub("state/settings/System.json");
  EXPECT_EQ(ParseJsonText(ReadFileBytes(file))["language"].asString(), "fr");
  StopMaster();

  // After a restart the file answers.
  Json::Value asks;
  asks["on_start"].append(Send("CORE_CMD_QUERY_SETTING", "System::language", 30000));
  Configure(asks);
  master_ = std::make_unique<PipedChild>(stage_.Command({"debug"}));
  const std::string query = "setter 0 CORE_CMD_QUERY_SETTING ";
  ASSERT_TRUE(recorders_.WaitForPrefix("SyncResult " + query)) << recorders_.Dump();
  // "<id> <result> <msg id> <uuid> <data>": the uuid is the host's own.
  bool answered = false;
  for (const std::string& line : recorders_.Calls("SyncResult")) {
    if (line.rfind(query, 0) == 0 && line.ends_with(" " + fr)) answered = true;
  }
  EXPECT_TRUE(answered) << recorders_.Dump();
  StopMaster();
}

}  // namespace
