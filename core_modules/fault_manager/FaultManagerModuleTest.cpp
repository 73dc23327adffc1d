#include "fault_manager/FaultManagerModule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ModuleFactory.h"
#include "korva/sdk/KoObjectPtr.h"
#include "support/LogCapture.h"
#include "support/RecordingHostCallback.h"

namespace korva::fault_manager_module {
namespace {

constexpr char kFaultManager[] = "5E18D602-5BFD-476D-87E4-FAB19BA6450C";
constexpr char kDevice[] = "DIAGNOSIS_TYPE_USER_DEVICE_CONFIG";
constexpr char kNetwork[] = "DIAGNOSIS_TYPE_USER_NETWORK_CONNECTION";
constexpr char kReportDiagnosis[] = "CORE_EVT_REPORT_DIAGNOSIS_RESULT";
constexpr char kReportHeal[] = "CORE_EVT_REPORT_HEAL_RESULT";
constexpr char kUnparsable[] = "\xff\xff\xff";

using Posted = RecordingHostCallback::Posted;
using FaultManagerPB::DiagnosisItem;

DiagnosisItem Item(const std::string& module, const std::string& name, uint32_t ms = 0,
                   const std::string& type = kDevice) {
  DiagnosisItem item;
  item.mutable_key()->set_type(type);
  item.mutable_key()->set_module_id(module);
  item.mutable_key()->set_item(name);
  if (ms != 0) item.mutable_detail()->set_diagnosis_time_ms(ms);
  return item;
}

std::string List(const std::vector<DiagnosisItem>& items) {
  FaultManagerPB::DiagnosisList list;
  for (const DiagnosisItem& item : items) *list.add_items() = item;
  return list.SerializeAsString();
}

std::string Report(const std::string& module, const std::vector<DiagnosisItem>& items) {
  FaultManagerPB::ReportDiagnosisList report;
  report.set_module_id(module);
  report.mutable_diagnosis_list()->ParseFromString(List(items));
  return report.SerializeAsString();
}

std::string DiagnosisAnswer(const DiagnosisItem& item, FaultManagerPB::DiagnosisStatus status) {
  FaultManagerPB::DiagnosisResult result;
  *result.mutable_key() = item.key();
  result.mutable_diagnosis_content()->set_status(status);
  (*result.mutable_diagnosis_content()->mutable_result_text()->mutable_content())["en_US"] = "ok";
  return result.SerializeAsString();
}

std::string HealAnswer(const DiagnosisItem& item, FaultManagerPB::DiagnosisStatus status) {
  FaultManagerPB::HealResult result;
  *result.mutable_key() = item.key();
  result.mutable_heal_content()->set_status(status);
  return result.SerializeAsString();
}

// "<item>:<status>:<error code>" of a published diagnosis report.
std::string DiagnosisReport(const Posted& posted) {
  FaultManagerPB::DiagnosisResult result;
  if (!result.ParseFromString(posted.data)) return "<unparsable>";
  return result.key().item() + ":" + std::to_string(result.diagnosis_content().status()) + ":" +
         std::to_string(posted.error_code);
}

std::string HealReport(const Posted& posted) {
  FaultManagerPB::HealResult result;
  if (!result.ParseFromString(posted.data)) return "<unparsable>";
  return result.key().item() + ":" + std::to_string(result.heal_content().status()) + ":" +
         std::to_string(posted.error_code);
}

class FaultManagerModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    module_ = KoObjectPtr<IKoModule>(ModuleFactory::Create(kFaultManager));
    ASSERT_TRUE(module_);
    ASSERT_EQ(module_->Init("faults", "{}", &host_), 0);
    log_.emplace();
    module_->Start();
  }
  void TearDown() override {
    if (module_) module_->Stop();
  }

  void Command(const std::string& source, const std::string& name, const std::string& data,
               const char* uuid = nullptr) {
    KoObjectPtr<KoPayload> payload(KoPayload::Create());
    payload->SetData(name.c_str(), data.empty() ? nullptr : data.data(),
                     static_cast<uint32_t>(data.size()), uuid);
    ASSERT_EQ(module_->OnCommand(source.c_str(), payload.Get()), 0);
  }
  void Event(const std::string& name, const std::string& data, int32_t error_code = 0) {
    KoObjectPtr<KoPayload> payload(KoPayload::Create());
    payload->SetData(name.c_str(), data.empty() ? nullptr : data.data(),
                     static_cast<uint32_t>(data.size()));
    payload->SetErrorCode(error_code);
    module_->OnEvent("faults", payload.Get());
  }
  // Returns once everything sent before is handled: an unknown command's
  // answer comes after them.
  void Sync() {
    const std::string source = "sync" + std::to_string(++syncs_);
    Command(source, "NO_SUCH_COMMAND", "");
    ASSERT_TRUE(host_.WaitForEventsWhere([&](const std::vector<Posted>& events) {
      for (const Posted& e : events) {
        if (e.target == source) return true;
      }
      return false;
    }));
  }
  std::vector<Posted> Named(const std::string& name) const {
    std::vector<Posted> found;
    for (const Posted& e : host_.Events()) {
      if (e.msg_id == name) found.push_back(e);
    }
    return found;
  }
  std::vector<std::string> DiagnosisReports() const {
    std::vector<std::string> reports;
    for (const Posted& e : Named(kReportDiagnosis)) {
      EXPECT_EQ(e.target, "");
      reports.push_back(DiagnosisReport(e));
    }
    return reports;
  }
  std::vector<std::string> HealReports() const {
    std::vector<std::string> reports;
    for (const Posted& e : Named(kReportHeal)) reports.push_back(HealReport(e));
    return reports;
  }
  FaultManagerPB::DiagnosisCmdRsp StartDiagnosis() {
    const size_t before = Named("CORE_CMD_FULL_DIAGNOSIS").size();
    Command("ui", "CORE_CMD_FULL_DIAGNOSIS", "", "U1");
    Sync();
    std::vector<Posted> answers = Named("CORE_CMD_FULL_DIAGNOSIS");
    FaultManagerPB::DiagnosisCmdRsp response;
    EXPECT_EQ(answers.size(), before + 1);
    if (answers.size() == before + 1) response.ParseFromString(answers.back().data);
    return response;
  }
  bool Logged(const std::string& line) const { return log_->Has(KORVA_LOG_INFO, line); }

  RecordingHostCallback host_;
  KoObjectPtr<IKoModule> module_;
  std::optional<LogCapture> log_;
  int syncs_ = 0;
};

TEST_F(FaultManagerModuleTest, RoundWithoutItemsAnswersFiveSecondsAndItsRealTimeoutEndsIt) {
  FaultManagerPB::DiagnosisCmdRsp response = StartDiagnosis();
  EXPECT_EQ(response.timeout_ms(), 5000u);
  EXPECT_TRUE(response.has_diagnosis_list());
  EXPECT_EQ(response.diagnosis_list().items_size(), 0);

  std::vector<Posted> events = host_.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].msg_id, "CORE_CMD_FULL_DIAGNOSIS");
  EXPECT_EQ(events[0].target, "ui");
  EXPECT_EQ(events[0].error_code, 0);
  EXPECT_EQ(events[0].uuid, "");  // posted by the round start, not as a returned answer
  EXPECT_EQ(events[1].msg_id, "CORE_EVT_DIAGNOSIS");
  EXPECT_EQ(events[1].target, "");
  EXPECT_EQ(events[1].data, "");
  EXPECT_TRUE(Logged("[faults] StartTimer timeoutMs(5000)."));

  // The round timer posts its time-out to the module itself.
  ASSERT_TRUE(host_.WaitForEventsWhere([](const std::vector<Posted>& all) {
    for (const Posted& e : all) {
      if (e.msg_id == "CORE_EVT_DIAGNOSIS_TIMEOUT") return true;
    }
    return false;
  }));
  Posted timeout = Named("CORE_EVT_DIAGNOSIS_TIMEOUT")[0];
  EXPECT_EQ(timeout.target, "faults");
  EXPECT_TRUE(Logged("[faults] PostTimeout."));
  Event(timeout.msg_id, timeout.data);
  Sync();
  EXPECT_TRUE(DiagnosisReports().empty());
  // Idle now: a late answer is dropped.
  Event("CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisAnswer(Item("a", "x"), FaultManagerPB::DIAGNOSIS_STATUS_NORMAL));
  Sync();
  EXPECT_TRUE(Logged("[faults] In other state(0), drop diagnosis result."));
}

TEST_F(FaultManagerModuleTest, RoundOrdersItemsByTypeThenModuleAndSumsTimesPerModule) {
  Event("CORE_EVT_DIAGNOSIS_LIST",
        Report("b", {Item("b", "net", 25000, kNetwork), Item("b", "dev", 0),
                     Item("b", "odd", 1, "OTHER")}));
  Event("CORE_EVT_DIAGNOSIS_LIST",
        Report("a", {Item("a", "dev1", 10000), Item("a", "dev2", 8000)}));
  FaultManagerPB::DiagnosisCmdRsp response = StartDiagnosis();
  std::vector<std::string> items;
  for (const DiagnosisItem& item : response.diagnosis_list().items()) {
    items.push_back(item.key().module_id() + "." + item.key().item());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"a.dev1", "a.dev2", "b.dev", "b.net"}));
  EXPECT_EQ(response.timeout_ms(), 30000u);  // 25000 + 5000: not capped, no log line
  EXPECT_TRUE(Logged("[faults] RecvDiagnosisList from(b) size(3)."));
  EXPECT_TRUE(Logged("[faults] GenerateDiagnosisList size(4)."));
  EXPECT_FALSE(log_->HasPrefix(KORVA_LOG_INFO, "[faults] CorrectTimeoutMs"));

  // A new report replaces the module's list, also by an empty one.
  Event("CORE_EVT_DIAGNOSIS_LIST", Report("b", {}));
  Event("CORE_EVT_DIAGNOSIS_LIST", Report("a", {Item("a", "dev1", 10000), Item("a", "d2", 8000),
                                                Item("a", "d3", 7001, kNetwork)}));
  response = StartDiagnosis();
  EXPECT_EQ(response.diagnosis_list().items_size(), 3);
  EXPECT_EQ(response.timeout_ms(), 30000u);
  EXPECT_TRUE(Logged("[faults] CorrectTimeoutMs 30001->30000."));
}

TEST_F(FaultManagerModuleTest, ReportsLeaveInListOrderWhateverOrderAnswersComeIn) {
  const std::vector<DiagnosisItem> items = {Item("m", "1"), Item("m", "2"), Item("m", "3")};
  Event("CORE_EVT_DIAGNOSIS_LIST", Report("m", items));
  StartDiagnosis();

  Event("CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisAnswer(items[2], FaultManagerPB::DIAGNOSIS_STATUS_WARNING));
  Sync();
  EXPECT_TRUE(DiagnosisReports().empty());
  Event("CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisAnswer(items[0], FaultManagerPB::DIAGNOSIS_STATUS_NORMAL));
  Sync();
  EXPECT_EQ(DiagnosisReports(), (std::vector<std::string>{"1:0:0"}));
  Event("CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisAnswer(items[1], FaultManagerPB::DIAGNOSIS_STATUS_ABNORMAL));
  Sync();
  EXPECT_EQ(DiagnosisReports(), (std::vector<std::string>{"1:0:0", "2:2:0", "3:3:0"}));
  EXPECT_TRUE(Logged("[faults] Diagnosis finished."));
  // Passed through exactly as the module sent it.
  EXPECT_EQ(Named(kReportDiagnosis)[0].data,
            DiagnosisAnswer(items[0], FaultManagerPB::DIAGNOSIS_STATUS_NORMAL));
}

TEST_F(FaultManagerModuleTest, TimeoutPublishesGeneratedReportsForUnansweredItems) {
  std::vector<DiagnosisItem> items;
  for (const char* name : {"1", "2", "3", "4", "5"}) items.push_back(Item("m", name));
  Event("CORE_EVT_DIAGNOSIS_LIST", Report("m", items));
  StartDiagnosis();
  for (int i : {0, 1, 4}) {
    Event("CORE_EVT_DIAGNOSIS_RESULT",
          DiagnosisAnswer(items[i], FaultManagerPB::DIAGNOSIS_STATUS_NORMAL));
  }
  // An answer for an item outside the round is kept silently.
  Event("CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisAnswer(Item("x", "9"), FaultManagerPB::DIAGNOSIS_STATUS_NORMAL));
  Sync();
  EXPECT_EQ(DiagnosisReports(), (std::vector<std::string>{"1:0:0", "2:0:0"}));

  Event("CORE_EVT_DIAGNOSIS_TIMEOUT", "");
  Sync();
  EXPECT_EQ(DiagnosisReports(),
            (std::vector<std::string>{"1:0:0", "2:0:0", "3:1:1", "4:1:1", "5:0:0"}));
  FaultManagerPB::DiagnosisResult generated;
  ASSERT_TRUE(generated.ParseFromString(Named(kReportDiagnosis)[2].data));
  EXPECT_EQ(generated.key().SerializeAsString(), items[2].key().SerializeAsString());
  EXPECT_FALSE(generated.diagnosis_content().has_result_text());

  Event("CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisAnswer(items[3], FaultManagerPB::DIAGNOSIS_STATUS_NORMAL));
  Sync();
  EXPECT_TRUE(Logged("[faults] In other state(0), drop diagnosis result."));
  EXPECT_EQ(DiagnosisReports().size(), 5u);
}

TEST_F(FaultManagerModuleTest, HealRoundsAskEachItemsModuleAndAlwaysTakeThirtySeconds) {
  const std::vector<DiagnosisItem> items = {Item("m1", "a"), Item("m2", "b")};
  Command("ui", "CORE_CMD_FULL_HEAL", List(items), "H1");
  Sync();
  std::vector<Posted> events = host_.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].msg_id, "CORE_EVT_HEAL");
  EXPECT_EQ(events[0].target, "m1");
  EXPECT_EQ(events[0].data, items[0].key().SerializeAsString());
  EXPECT_EQ(events[1].target, "m2");
  EXPECT_EQ(events[2].msg_id, "CORE_CMD_FULL_HEAL");
  EXPECT_EQ(events[2].target, "ui");
  EXPECT_EQ(events[2].uuid, "H1");
  EXPECT_EQ(events[2].error_code, 0);
  FaultManagerPB::HealCmdRsp response;
  ASSERT_TRUE(response.ParseFromString(events[2].data));
  EXPECT_EQ(response.timeout_ms(), 30000u);
  EXPECT_TRUE(Logged("[faults] CorrectTimeoutMs 65000->30000."));

  // A diagnosis answer is dropped while healing; an unparsable repair
  // command fails and keeps the round.
  Event("CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisAnswer(items[0], FaultManagerPB::DIAGNOSIS_STATUS_NORMAL));
  Command("ui", "CORE_CMD_SINGLE_HEAL", kUnparsable, "H2");
  Sync();
  EXPECT_TRUE(Logged("[faults] In other state(2), drop diagnosis result."));
  Posted refused = Named("CORE_CMD_SINGLE_HEAL").at(0);
  EXPECT_EQ(refused.error_code, 1);
  EXPECT_EQ(refused.data, "");
  EXPECT_TRUE(log_->HasPrefix(KORVA_LOG_ERROR, "[faults] HandleHealCmd invalid payload("));

  Event("CORE_EVT_HEAL_RESULT", HealAnswer(items[1], FaultManagerPB::HEAL_SUCCESS));
  Event("CORE_EVT_HEAL_RESULT", HealAnswer(items[0], FaultManagerPB::HEAL_FAIL));
  Sync();
  EXPECT_EQ(HealReports(), (std::vector<std::string>{"a:6:0", "b:5:0"}));
  EXPECT_TRUE(Logged("[faults] Heal finished."));

  // A single repair of one item, and an empty repair list.
  Command("ui", "CORE_CMD_SINGLE_HEAL", List({Item("m3", "c")}), "H3");
  Command("ui", "CORE_CMD_FULL_HEAL", "", "H4");
  Event("CORE_EVT_DIAGNOSIS_TIMEOUT", "");
  Sync();
  EXPECT_EQ(Named("CORE_EVT_HEAL").size(), 3u);
  EXPECT_EQ(Named("CORE_EVT_HEAL")[2].target, "m3");
  for (const Posted& answer :
       {Named("CORE_CMD_SINGLE_HEAL").at(1), Named("CORE_CMD_FULL_HEAL").at(1)}) {
    EXPECT_EQ(answer.error_code, 0);
    ASSERT_TRUE(response.ParseFromString(answer.data));
    EXPECT_EQ(response.timeout_ms(), 30000u);
  }
  // The empty round replaced the single repair's round unreported.
  EXPECT_EQ(HealReports().size(), 2u);
}

TEST_F(FaultManagerModuleTest, HealTimeoutPublishesGeneratedReports) {
  const std::vector<DiagnosisItem> items = {Item("m1", "a"), Item("m2", "b")};
  Command("ui", "CORE_CMD_FULL_HEAL", List(items));
  Event("CORE_EVT_HEAL_RESULT", HealAnswer(items[1], FaultManagerPB::HEAL_SUCCESS));
  Event("CORE_EVT_DIAGNOSIS_TIMEOUT", "");
  Sync();
  EXPECT_EQ(HealReports(), (std::vector<std::string>{"a:1:1", "b:5:0"}));
}

TEST_F(FaultManagerModuleTest, TerminateEndsTheRoundWithoutAnswerOrReports) {
  const std::vector<DiagnosisItem> items = {Item("m", "1"), Item("m", "2")};
  Event("CORE_EVT_DIAGNOSIS_LIST", Report("m", items));
  StartDiagnosis();
  Event("CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisAnswer(items[1], FaultManagerPB::DIAGNOSIS_STATUS_NORMAL));
  Command("ui", "CORE_CMD_TERMINATE_DIAGNOSIS_HEAL", "");
  Event("CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisAnswer(items[0], FaultManagerPB::DIAGNOSIS_STATUS_NORMAL));
  Event("CORE_EVT_DIAGNOSIS_TIMEOUT", "");
  Sync();
  EXPECT_TRUE(DiagnosisReports().empty());
  EXPECT_TRUE(Named("CORE_CMD_TERMINATE_DIAGNOSIS_HEAL").empty());
  EXPECT_TRUE(Logged("[faults] In other state(0), drop diagnosis result."));
}

TEST_F(FaultManagerModuleTest, AStaleTimeoutQueuedBehindANewRoundLeavesTheNewRoundRunning) {
  const std::vector<DiagnosisItem> items = {Item("m", "1"), Item("m", "2")};
  Event("CORE_EVT_DIAGNOSIS_LIST", Report("m", items));
  StartDiagnosis();  // round 1
  // Round 2 starts while round 1's time-out is still queued behind it.
  Command("ui", "CORE_CMD_FULL_DIAGNOSIS", "");
  Event("CORE_EVT_DIAGNOSIS_TIMEOUT", "1");
  Event("CORE_EVT_DIAGNOSIS_RESULT",
        DiagnosisAnswer(items[0], FaultManagerPB::DIAGNOSIS_STATUS_NORMAL));
  Sync();
  EXPECT_EQ(DiagnosisReports(), (std::vector<std::string>{"1:0:0"}));

  Event("CORE_EVT_DIAGNOSIS_TIMEOUT", "2");
  Sync();
  EXPECT_EQ(DiagnosisReports(), (std::vector<std::string>{"1:0:0", "2:1:1"}));
}

TEST_F(FaultManagerModuleTest, UnknownNamesAndUnparsablePayloads) {
  Command("ui", "CORE_CMD_SOMETHING", "x", "Q1");
  Event("CORE_EVT_SOMETHING", "");
  Event("CORE_EVT_DIAGNOSIS_LIST", kUnparsable, 3);
  Sync();
  Posted answer = Named("CORE_CMD_SOMETHING").at(0);
  EXPECT_EQ(answer.error_code, 4);
  EXPECT_EQ(answer.uuid, "Q1");
  EXPECT_EQ(answer.data, "");
  EXPECT_TRUE(log_->Has(KORVA_LOG_ERROR, "[faults] unsupported cmd."));
  EXPECT_TRUE(log_->Has(KORVA_LOG_ERROR, "[faults] unsupported evt."));
  EXPECT_TRUE(Logged("[faults] received evt(CORE_EVT_DIAGNOSIS_LIST) rc(3)."));
  EXPECT_TRUE(log_->HasPrefix(KORVA_LOG_ERROR, "[faults] RecvDiagnosisList invalid payload("));
  EXPECT_TRUE(Logged("[faults] received cmd(CORE_CMD_SOMETHING) from(ui)."));

  // A round over the unchanged (empty) lists; an unparsable answer keeps it.
  StartDiagnosis();
  Event("CORE_EVT_DIAGNOSIS_RESULT", kUnparsable);
  Sync();
  EXPECT_TRUE(log_->HasPrefix(KORVA_LOG_ERROR, "[faults] HandleDiagnosisResult parse error "));
}

}  // namespace
}  // namespace korva::fault_manager_module
