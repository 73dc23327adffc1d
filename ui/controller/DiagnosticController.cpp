#include "controller/DiagnosticController.h"

#include "log/LogUtils.h"

namespace {

constexpr const char* kFullDiagnosis = "CORE_CMD_FULL_DIAGNOSIS";
constexpr const char* kDiagnosisResult = "CORE_EVT_REPORT_DIAGNOSIS_RESULT";
constexpr const char* kHealResult = "CORE_EVT_REPORT_HEAL_RESULT";
constexpr const char* kFullHeal = "CORE_CMD_FULL_HEAL";
constexpr const char* kSingleHeal = "CORE_CMD_SINGLE_HEAL";
constexpr const char* kDiagnosisList = "CORE_EVT_DIAGNOSIS_LIST";
constexpr const char* kParseFailed = "[DiagnosticToolsWindow] parse full diagnostic info failed";

// Keys only: repair requests carry no details.
std::string HealRequest(const std::vector<DiagnosticItemKey>& keys) {
  FaultManagerPB::DiagnosisList list;
  for (const DiagnosticItemKey& key : keys) {
    FaultManagerPB::DiagnosisItemKey* target = list.add_items()->mutable_key();
    target->set_type(key.type);
    target->set_module_id(key.module_id);
    target->set_item(key.item);
  }
  return list.SerializeAsString();
}

}  // namespace

DiagnosticController::DiagnosticController() {
  qRegisterMetaType<DiagnosticItemMap>("DiagnosticItemMap");
  qRegisterMetaType<DiagnosticItemKey>("DiagnosticItemKey");
  qRegisterMetaType<DiagnosticResult>("DiagnosticResult");
  qRegisterMetaType<HealResult>("HealResult");
  messageNames = {kFullDiagnosis, kDiagnosisResult, kHealResult,
                  kFullHeal,      kSingleHeal,      kDiagnosisList};
}

bool DiagnosticController::RequestFullDiagnosis() { return PostCommand(kFullDiagnosis, ""); }

bool DiagnosticController::RequestFullHeal(const std::vector<DiagnosticItemKey>& keys) {
  return PostCommand(kFullHeal, HealRequest(keys));
}

bool DiagnosticController::RequestSingleHeal(const DiagnosticItemKey& key) {
  return PostCommand(kSingleHeal, HealRequest({key}));
}

void DiagnosticController::TerminateDiagnosisHeal() {
  PostCommand("CORE_CMD_TERMINATE_DIAGNOSIS_HEAL", "");
}

void DiagnosticController::HandleMessage(const std::string& name, const std::string& data,
                                         int32_t) {
  // The error code is not looked at: an error answer with empty data reads
  // as an empty message.
  if (name == kDiagnosisList) {
    HandleDiagnosticListRefresh(data);
  } else if (name == kFullDiagnosis) {
    HandleDiagnosticListQueryFull(data);
  } else if (name == kDiagnosisResult) {
    HandleDiagnosticResult(data);
  } else if (name == kFullHeal || name == kSingleHeal) {
    HandleHealResponse(data);
  } else if (name == kHealResult) {
    HandleHealResult(data);
  }
}

void DiagnosticController::HandleDiagnosticListRefresh(const std::string& data) {
  FaultManagerPB::ReportDiagnosisList report;
  if (!report.ParseFromString(data) || report.diagnosis_list().items_size() == 0) {
    KLOG_ERROR("[%s] RecvDiagnosisList invalid payload(%s).", moduleName.c_str(), data.c_str());
    return;
  }
  emit DiagnosisListRefreshed();
}

void DiagnosticController::HandleDiagnosticListQueryFull(const std::string& data) {
  KLOG_INFO("[DiagnosticToolsWindow] handle full diagnostic info");
  FaultManagerPB::DiagnosisCmdRsp response;
  if (!response.ParseFromString(data)) {
    KLOG_ERROR(kParseFailed);
    return;
  }
  emit DiagnosticInfoReceived(ToDiagnosticItemMap(response),
                              static_cast<int>(response.timeout_ms()));
}

void DiagnosticController::HandleDiagnosticResult(const std::string& data) {
  FaultManagerPB::DiagnosisResult result;
  if (!result.ParseFromString(data)) {
    KLOG_ERROR(kParseFailed);
    return;
  }
  emit DiagnosticResultReceived(ToDiagnosticItemKey(result.key()),
                                ToDiagnosticResult(result.diagnosis_content()));
}

void DiagnosticController::HandleHealResponse(const std::string& data) {
  FaultManagerPB::HealCmdRsp response;
  if (!response.ParseFromString(data)) {
    KLOG_ERROR("[DiagnosticToolsWindow] parse heal resp failed");
    return;
  }
  emit HealResponseReceived(static_cast<int>(response.timeout_ms()));
}

void DiagnosticController::HandleHealResult(const std::string& data) {
  FaultManagerPB::HealResult result;
  if (!result.ParseFromString(data)) {
    KLOG_ERROR(kParseFailed);
    return;
  }
  emit HealResultReceived(ToDiagnosticItemKey(result.key()), ToHealResult(result.heal_content()),
                          ToDiagnosticResult(result.heal_content().diagnosis_content()));
}
