#include "fault_manager/DiagnosisRoundPlan.h"

#include <cstdint>

namespace korva::fault_manager_module {

namespace {

constexpr const char* kDiagnosisTypes[] = {
    "DIAGNOSIS_TYPE_USER_DEVICE_CONFIG",
    "DIAGNOSIS_TYPE_USER_NETWORK_CONNECTION",
    "DIAGNOSIS_TYPE_PLATFORM_SERVICE_REPONSE",
};
constexpr uint32_t kTimeoutAdditionMs = 5000;
constexpr uint32_t kTimeoutCapMs = 30000;

// Sums of times stop at the largest value instead of wrapping round to a
// short time-out.
uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }

}  // namespace

std::string ItemKeyText(const FaultManagerPB::DiagnosisItemKey& key) {
  return key.type() + "|" + key.module_id() + "|" + key.item();
}

std::vector<FaultManagerPB::DiagnosisItem> GenerateDiagnosisList(const ReportedLists& reported) {
  std::vector<FaultManagerPB::DiagnosisItem> round;
  for (const char* type : kDiagnosisTypes) {
    for (const auto& [module_id, items] : reported) {
      for (const FaultManagerPB::DiagnosisItem& item : items) {
        if (item.key().type() == type) round.push_back(item);
      }
    }
  }
  return round;
}

uint32_t RequestedDiagnosisTime(const std::vector<FaultManagerPB::DiagnosisItem>& items) {
  std::map<std::string, uint32_t> per_module;
  uint32_t longest = 0;
  for (const FaultManagerPB::DiagnosisItem& item : items) {
    uint32_t& sum = per_module[item.key().module_id()];
    sum = SaturatingAdd(sum, item.detail().diagnosis_time_ms());
    if (sum > longest) longest = sum;
  }
  return longest;
}

uint32_t CorrectTimeoutMs(uint32_t requested, uint32_t& capped_from) {
  const uint32_t sum = SaturatingAdd(requested, kTimeoutAdditionMs);
  capped_from = 0;
  if (sum <= kTimeoutCapMs) return sum;
  capped_from = sum;
  return kTimeoutCapMs;
}

}  // namespace korva::fault_manager_module
