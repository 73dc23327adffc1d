#include "controller/DiagnosticController.h"

#include <QCoreApplication>
#include <QThread>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <thread>

#include "support/LogCapture.h"
#include "support/QtTestApp.h"
#include "support/RecordingHostCallback.h"

namespace {

using FaultManagerPB::DiagnosisMultilingualText;

DiagnosisMultilingualText Text(std::initializer_list<std::pair<const char*, const char*>> texts) {
  DiagnosisMultilingualText text;
  for (const auto& [language, value] : texts) (*text.mutable_content())[language] = value;
  return text;
}

void AddItem(FaultManagerPB::DiagnosisList* list, const std::string& type, const std::string& item,
             bool healable = false) {
  FaultManagerPB::DiagnosisItem* entry = list->add_items();
  entry->mutable_key()->set_type(type);
  entry->mutable_key()->set_module_id("korva_core");
  entry->mutable_key()->set_item(item);
  *entry->mutable_detail()->mutable_name() = Text({{"zh_CN", item.c_str()}});
  entry->mutable_detail()->set_healable(healable);
}

class DiagnosticControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    controller_.SetModuleCallback("korva_ui", korva::KoObjectPtr<korva::IKoModuleCallback>(&host_));
  }

  RecordingHostCallback host_;
  LogCapture logs_;
  DiagnosticController controller_;
};

TEST(DiagnosticModelTest, TextsAreTheThreeLanguagesWithADashForEachMissingOne) {
  const struct {
    DiagnosisMultilingualText text;
    LanguageTexts expected;
  } kCases[] = {
      {Text({{"en_US", "Disk"}}), {{"zh_CN", "-"}, {"en_US", "Disk"}, {"es_ES", "-"}}},
      {Text({{"fr_FR", "Disque"}}), {{"zh_CN", "-"}, {"en_US", "-"}, {"es_ES", "-"}}},
      {Text({}), {{"zh_CN", "-"}, {"en_US", "-"}, {"es_ES", "-"}}},
      {Text({{"zh_CN", "磁盘"}, {"en_US", "Disk"}, {"es_ES", "Disco"}, {"de_DE", "x"}}),
       {{"zh_CN", "磁盘"}, {"en_US", "Disk"}, {"es_ES", "Disco"}}},
  };
  for (const auto& c : kCases) EXPECT_EQ(ConvertMultilingualText(c.text), c.expected);
}

TEST(DiagnosticModelTest, KeysCompareAllThreeStringsAndNeedTypeAndItem) {
  const DiagnosticItemKey a{"network", "korva_core", "dns"};
  EXPECT_EQ(a, (DiagnosticItemKey{"network", "korva_core", "dns"}));
  EXPECT_NE(a, (DiagnosticItemKey{"network", "korva_ui", "dns"}));
  const struct {
    DiagnosticItemKey key;
    bool valid;
    std::string text;
  } kCases[] = {
      {{"network", "", "dns"}, true, "network||dns"},
      {{"", "m", "dns"}, false, "|m|dns"},
      {{"network", "m", ""}, false, "network|m|"},
      {{"network", "m", "dns"}, true, "network|m|dns"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.key.IsValid(), c.valid) << c.text;
    EXPECT_EQ(DiagnosticItemKeyToString(c.key), c.text);
  }
}

TEST(DiagnosticModelTest, ItemsAreGroupedByTypeInByteOrderKeepingListOrder) {
  FaultManagerPB::DiagnosisCmdRsp response;
  AddItem(response.mutable_diagnosis_list(), "B", "b1", true);
  AddItem(response.mutable_diagnosis_list(), "A", "a1");
  AddItem(response.mutable_diagnosis_list(), "B", "b2");
  response.mutable_diagnosis_list()->add_items();  // no key, no detail
  const DiagnosticItemMap map = ToDiagnosticItemMap(response);
  std::vector<std::string> types;
  for (const auto& [type, items] : map) types.push_back(type);
  EXPECT_EQ(types, (std::vector<std::string>{"", "A", "B"}));
  ASSERT_EQ(map.at("B").size(), 2u);
  EXPECT_EQ(map.at("B")[0].key.item, "b1");
  EXPECT_TRUE(map.at("B")[0].healable);
  EXPECT_EQ(map.at("B")[0].name.at("zh_CN"), "b1");
  EXPECT_EQ(map.at("B")[0].status, 0);
  EXPECT_TRUE(map.at("B")[0].resultText.empty());
  EXPECT_EQ(map.at("B")[1].key.item, "b2");
  const DiagnosticItem& keyless = map.at("")[0];
  EXPECT_EQ(keyless.key, (DiagnosticItemKey{"", "", ""}));
  EXPECT_FALSE(keyless.healable);
  EXPECT_EQ(keyless.name, (LanguageTexts{{"zh_CN", "-"}, {"en_US", "-"}, {"es_ES", "-"}}));
}

TEST(DiagnosticModelTest, ResultsKeepTheirLinesInOrder) {
  FaultManagerPB::DiagnosisResultContent content;
  content.set_status(FaultManagerPB::DIAGNOSIS_STATUS_WARNING);
  EXPECT_TRUE(ToDiagnosticResult(content).resultLines.empty());
  for (const char* line : {"a", "b", "c"}) *content.add_result_lines() = Text({{"en_US", line}});
  const DiagnosticResult result = ToDiagnosticResult(content);
  EXPECT_EQ(result.status, 3);
  ASSERT_EQ(result.resultLines.size(), 3u);
  EXPECT_EQ(result.resultLines[2].at("en_US"), "c");
  EXPECT_EQ(result.detailText.at("zh_CN"), "-");
}

TEST_F(DiagnosticControllerTest, ARepairResultWithoutReDiagnosisGivesStatusZeroAndDashes) {
  QSignalSpy spy(&controller_, &DiagnosticController::HealResultReceived);
  FaultManagerPB::HealResult result;
  result.mutable_key()->set_type("network");
  result.mutable_key()->set_item("dns");
  result.mutable_heal_content()->set_status(FaultManagerPB::HEAL_SUCCESS);
  controller_.HandleMessage("CORE_EVT_REPORT_HEAL_RESULT", result.SerializeAsString(), 0);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].value<DiagnosticItemKey>(), (DiagnosticItemKey{"network", "", "dns"}));
  EXPECT_EQ(spy[0][1].value<HealResult>().status, 5);
  const DiagnosticResult rediagnosis = spy[0][2].value<DiagnosticResult>();
  EXPECT_EQ(rediagnosis.status, 0);
  EXPECT_EQ(rediagnosis.resultText.at("es_ES"), "-");
  EXPECT_EQ(rediagnosis.detailText.at("en_US"), "-");
}

TEST_F(DiagnosticControllerTest, DiagnosisListEventsWithoutItemsAreRefused) {
  QSignalSpy spy(&controller_, &DiagnosticController::DiagnosisListRefreshed);
  FaultManagerPB::ReportDiagnosisList empty;
  empty.set_module_id("korva_core");
  FaultManagerPB::ReportDiagnosisList one;
  AddItem(one.mutable_diagnosis_list(), "A", "a1");
  const struct {
    std::string data;
    int emitted;
  } kCases[] = {{empty.SerializeAsString(), 0}, {"\xff\xff", 0}, {one.SerializeAsString(), 1}};
  for (const auto& c : kCases) {
    spy.clear();
    logs_.Clear();
    controller_.HandleMessage("CORE_EVT_DIAGNOSIS_LIST", c.data, 0);
    EXPECT_EQ(spy.count(), c.emitted);
    EXPECT_EQ(logs_.HasPrefix(KORVA_LOG_ERROR, "[korva_ui] RecvDiagnosisList invalid payload("),
              c.emitted == 0);
  }
}

TEST_F(DiagnosticControllerTest, AnErrorAnswerWithEmptyDataGivesAnEmptyRun) {
  QSignalSpy info(&controller_, &DiagnosticController::DiagnosticInfoReceived);
  QSignalSpy heal(&controller_, &DiagnosticController::HealResponseReceived);
  controller_.HandleMessage("CORE_CMD_FULL_DIAGNOSIS", "", 4);
  ASSERT_EQ(info.count(), 1);
  EXPECT_TRUE(info[0][0].value<DiagnosticItemMap>().empty());
  EXPECT_EQ(info[0][1].toInt(), 0);
  EXPECT_TRUE(logs_.Has(KORVA_LOG_INFO, "[DiagnosticToolsWindow] handle full diagnostic info"));
  FaultManagerPB::HealCmdRsp response;
  response.set_timeout_ms(2500);
  for (const char* name : {"CORE_CMD_SINGLE_HEAL", "CORE_CMD_FULL_HEAL"}) {
    controller_.HandleMessage(name, response.SerializeAsString(), 0);
  }
  ASSERT_EQ(heal.count(), 2);
  EXPECT_EQ(heal[0][0].toInt(), 2500);
  EXPECT_EQ(heal[1][0].toInt(), 2500);
}

TEST_F(DiagnosticControllerTest, UnreadableAnswersAreLoggedAndEmitNothing) {
  const struct {
    const char* name;
    const char* line;
  } kCases[] = {
      {"CORE_CMD_FULL_DIAGNOSIS", "[DiagnosticToolsWindow] parse full diagnostic info failed"},
      {"CORE_EVT_REPORT_DIAGNOSIS_RESULT", "[DiagnosticToolsWindow] parse full diagnostic info failed"},
      {"CORE_EVT_REPORT_HEAL_RESULT", "[DiagnosticToolsWindow] parse full diagnostic info failed"},
      {"CORE_CMD_FULL_HEAL", "[DiagnosticToolsWindow] parse heal resp failed"},
  };
  QSignalSpy a(&controller_, &DiagnosticController::DiagnosticInfoReceived);
  QSignalSpy b(&controller_, &DiagnosticController::DiagnosticResultReceived);
  QSignalSpy c(&controller_, &DiagnosticController::HealResultReceived);
  QSignalSpy d(&controller_, &DiagnosticController::HealResponseReceived);
  for (const auto& row : kCases) {
    logs_.Clear();
    controller_.HandleMessage(row.name, "\xff\xff", 0);
    EXPECT_TRUE(logs_.Has(KORVA_LOG_ERROR, row.line)) << row.name;
  }
  EXPECT_EQ(a.count() + b.count() + c.count() + d.count(), 0);
}

TEST_F(DiagnosticControllerTest, RepairRequestsCarryTheKeysWithoutDetails) {
  const std::vector<DiagnosticItemKey> keys = {{"network", "korva_core", "dns"},
                                               {"disk", "", "space"}};
  EXPECT_TRUE(controller_.RequestFullHeal(keys));
  EXPECT_TRUE(controller_.RequestSingleHeal(keys[1]));
  EXPECT_TRUE(controller_.RequestFullDiagnosis());
  controller_.TerminateDiagnosisHeal();
  const auto commands = host_.Commands();
  ASSERT_EQ(commands.size(), 4u);
  const struct {
    const char* name;
    std::vector<DiagnosticItemKey> keys;
  } kExpected[] = {{"CORE_CMD_FULL_HEAL", keys},
                   {"CORE_CMD_SINGLE_HEAL", {keys[1]}},
                   {"CORE_CMD_FULL_DIAGNOSIS", {}},
                   {"CORE_CMD_TERMINATE_DIAGNOSIS_HEAL", {}}};
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].msg_id, kExpected[i].name);
    EXPECT_EQ(commands[i].target, "korva_ui");
    FaultManagerPB::DiagnosisList list;
    ASSERT_TRUE(list.ParseFromString(commands[i].data));
    ASSERT_EQ(static_cast<size_t>(list.items_size()), kExpected[i].keys.size());
    for (int j = 0; j < list.items_size(); ++j) {
      EXPECT_EQ(ToDiagnosticItemKey(list.items(j).key()), kExpected[i].keys[j]);
      EXPECT_FALSE(list.items(j).has_detail());
    }
  }
}

TEST_F(DiagnosticControllerTest, SignalsFromAnotherThreadReachTheGuiThreadIntact) {
  QObject receiver;
  DiagnosticItemMap map;
  DiagnosticItemKey key;
  DiagnosticResult result;
  HealResult heal;
  int received = 0;
  const Qt::HANDLE gui = QThread::currentThreadId();
  bool on_gui_thread = true;
  auto mark = [&] {
    on_gui_thread &= QThread::currentThreadId() == gui;
    ++received;
  };
  QObject::connect(&controller_, &DiagnosticController::DiagnosticInfoReceived, &receiver,
                   [&](DiagnosticItemMap m, int) { map = m; mark(); });
  QObject::connect(&controller_, &DiagnosticController::DiagnosticResultReceived, &receiver,
                   [&](DiagnosticItemKey k, DiagnosticResult r) { key = k; result = r; mark(); });
  QObject::connect(&controller_, &DiagnosticController::HealResultReceived, &receiver,
                   [&](DiagnosticItemKey, HealResult h, DiagnosticResult) { heal = h; mark(); });

  FaultManagerPB::DiagnosisCmdRsp response;
  AddItem(response.mutable_diagnosis_list(), "network", "dns", true);
  FaultManagerPB::DiagnosisResult diagnosis;
  diagnosis.mutable_key()->set_type("network");
  diagnosis.mutable_key()->set_item("dns");
  diagnosis.mutable_diagnosis_content()->set_status(FaultManagerPB::DIAGNOSIS_STATUS_ABNORMAL);
  *diagnosis.mutable_diagnosis_content()->add_result_lines() = Text({{"en_US", "line"}});
  FaultManagerPB::HealResult repair;
  repair.mutable_heal_content()->set_status(FaultManagerPB::HEAL_FAIL);
  *repair.mutable_heal_content()->mutable_result_text() = Text({{"es_ES", "fallo"}});
  std::thread worker([&] {
    controller_.HandleMessage("CORE_CMD_FULL_DIAGNOSIS", response.SerializeAsString(), 0);
    controller_.HandleMessage("CORE_EVT_REPORT_DIAGNOSIS_RESULT", diagnosis.SerializeAsString(), 0);
    controller_.HandleMessage("CORE_EVT_REPORT_HEAL_RESULT", repair.SerializeAsString(), 0);
  });
  worker.join();
  EXPECT_EQ(received, 0);  // queued, not yet delivered
  QCoreApplication::processEvents();
  EXPECT_EQ(received, 3);
  EXPECT_TRUE(on_gui_thread);
  ASSERT_EQ(map.count("network"), 1u);
  EXPECT_TRUE(map.at("network")[0].healable);
  EXPECT_EQ(key, (DiagnosticItemKey{"network", "", "dns"}));
  EXPECT_EQ(result.status, 2);
  ASSERT_EQ(result.resultLines.size(), 1u);
  EXPECT_EQ(result.resultLines[0].at("en_US"), "line");
  EXPECT_EQ(heal.status, 6);
  EXPECT_EQ(heal.text.at("es_ES"), "fallo");
}

}  // namespace
