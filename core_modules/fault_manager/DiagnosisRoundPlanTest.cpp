#include "fault_manager/DiagnosisRoundPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korva::fault_manager_module {
namespace {

constexpr char kDevice[] = "DIAGNOSIS_TYPE_USER_DEVICE_CONFIG";
constexpr char kNetwork[] = "DIAGNOSIS_TYPE_USER_NETWORK_CONNECTION";
constexpr char kService[] = "DIAGNOSIS_TYPE_PLATFORM_SERVICE_REPONSE";

FaultManagerPB::DiagnosisItem Item(const std::string& type, const std::string& module,
                                   const std::string& name, uint32_t ms = 0) {
  FaultManagerPB::DiagnosisItem item;
  item.mutable_key()->set_type(type);
  item.mutable_key()->set_module_id(module);
  item.mutable_key()->set_item(name);
  if (ms != 0) item.mutable_detail()->set_diagnosis_time_ms(ms);
  return item;
}

std::vector<std::string> Keys(const std::vector<FaultManagerPB::DiagnosisItem>& items) {
  std::vector<std::string> keys;
  for (const auto& item : items) keys.push_back(ItemKeyText(item.key()));
  return keys;
}

TEST(DiagnosisRoundPlanTest, KeyTextJoinsTheThreeStrings) {
  EXPECT_EQ(ItemKeyText(Item(kDevice, "m", "disk").key()),
            "DIAGNOSIS_TYPE_USER_DEVICE_CONFIG|m|disk");
  EXPECT_EQ(ItemKeyText(FaultManagerPB::DiagnosisItem().key()), "||");
}

TEST(DiagnosisRoundPlanTest, RoundListsTypesInOrderThenModulesAscending) {
  ReportedLists reported;
  reported["b"] = {Item(kNetwork, "b", "net"), Item("OTHER", "b", "x"), Item(kDevice, "b", "dev"),
                   Item(kService, "b", "svc"), Item(kDevice, "b", "dev")};
  reported["a"] = {Item(kService, "a", "svc"), Item(kDevice, "a", "dev")};
  reported["B"] = {Item(kNetwork, "B", "net")};
  EXPECT_EQ(
      Keys(GenerateDiagnosisList(reported)),
      (std::vector<std::string>{std::string(kDevice) + "|a|dev", std::string(kDevice) + "|b|dev",
                                std::string(kDevice) + "|b|dev", std::string(kNetwork) + "|B|net",
                                std::string(kNetwork) + "|b|net", std::string(kService) + "|a|svc",
                                std::string(kService) + "|b|svc"}));
  EXPECT_TRUE(GenerateDiagnosisList({}).empty());
}

TEST(DiagnosisRoundPlanTest, RequestedTimeIsTheLongestSumPerItemModule) {
  std::vector<FaultManagerPB::DiagnosisItem> items = {
      Item(kDevice, "A", "1", 10000), Item(kDevice, "A", "2", 8000),
      Item(kNetwork, "B", "3", 20000), Item(kNetwork, "C", "4")};
  EXPECT_EQ(RequestedDiagnosisTime(items), 20000u);
  items.push_back(Item(kService, "A", "5", 9000));
  EXPECT_EQ(RequestedDiagnosisTime(items), 27000u);
  EXPECT_EQ(RequestedDiagnosisTime({}), 0u);
  items.push_back(Item(kService, "A", "6", UINT32_MAX));
  EXPECT_EQ(RequestedDiagnosisTime(items), UINT32_MAX);
}

TEST(DiagnosisRoundPlanTest, TimeoutAddsFiveSecondsUpToThirtySeconds) {
  struct Case {
    uint32_t requested;
    uint32_t timeout;
    uint32_t capped_from;
  };
  for (const Case& c :
       {Case{0, 5000, 0}, Case{20000, 25000, 0}, Case{25000, 30000, 0}, Case{25001, 30000, 30001},
        Case{60000, 30000, 65000}, Case{UINT32_MAX - 1000, 30000, UINT32_MAX}}) {
    uint32_t capped_from = 7;
    EXPECT_EQ(CorrectTimeoutMs(c.requested, capped_from), c.timeout) << c.requested;
    EXPECT_EQ(capped_from, c.capped_from) << c.requested;
  }
}

}  // namespace
}  // namespace korva::fault_manager_module
