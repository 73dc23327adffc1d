// The fault manager's answers and reports as the user interface receives
// them (FaultManagerPB bytes), for tests that play the fault manager.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korva_fault_manager.pb.h"

namespace fault_manager_messages {

// The three diagnosis types the diagnostic tools window shows.
constexpr const char* kDevice = "DIAGNOSIS_TYPE_USER_DEVICE_CONFIG";
constexpr const char* kNetwork = "DIAGNOSIS_TYPE_USER_NETWORK_CONNECTION";
constexpr const char* kServer = "DIAGNOSIS_TYPE_PLATFORM_SERVICE_REPONSE";

struct Item {
  std::string type;
  std::string item;
  bool healable = true;
};

inline void SetKey(FaultManagerPB::DiagnosisItemKey* key, const std::string& type,
                   const std::string& item) {
  key->set_type(type);
  key->set_module_id("korva_core");
  key->set_item(item);
}

inline void SetText(FaultManagerPB::DiagnosisMultilingualText* text, const std::string& zh,
                    const std::string& en) {
  (*text->mutable_content())["zh_CN"] = zh;
  (*text->mutable_content())["en_US"] = en;
}

// The answer to CORE_CMD_FULL_DIAGNOSIS.
inline std::string DiagnosisAnswer(const std::vector<Item>& items, uint32_t timeout_ms) {
  FaultManagerPB::DiagnosisCmdRsp answer;
  answer.set_timeout_ms(timeout_ms);
  for (const Item& item : items) {
    FaultManagerPB::DiagnosisItem* entry = answer.mutable_diagnosis_list()->add_items();
    SetKey(entry->mutable_key(), item.type, item.item);
    SetText(entry->mutable_detail()->mutable_name(), item.item + "（中）", item.item);
    entry->mutable_detail()->set_healable(item.healable);
  }
  return answer.SerializeAsString();
}

inline void FillContent(FaultManagerPB::DiagnosisResultContent* content, int status) {
  content->set_status(static_cast<FaultManagerPB::DiagnosisStatus>(status));
  const bool normal = status == FaultManagerPB::DIAGNOSIS_STATUS_NORMAL;
  SetText(content->mutable_result_text(), normal ? "正常" : "异常", normal ? "OK" : "Faulty");
  SetText(content->add_result_lines(), "详情一", "first line");
  SetText(content->mutable_detail_text(), "-", "-");
}

// A CORE_EVT_REPORT_DIAGNOSIS_RESULT.
inline std::string DiagnosisResult(const std::string& type, const std::string& item, int status) {
  FaultManagerPB::DiagnosisResult result;
  SetKey(result.mutable_key(), type, item);
  FillContent(result.mutable_diagnosis_content(), status);
  return result.SerializeAsString();
}

// The answer to CORE_CMD_FULL_HEAL or CORE_CMD_SINGLE_HEAL.
inline std::string HealAnswer(uint32_t timeout_ms) {
  FaultManagerPB::HealCmdRsp answer;
  answer.set_timeout_ms(timeout_ms);
  return answer.SerializeAsString();
}

// A CORE_EVT_REPORT_HEAL_RESULT; a successful repair carries a normal
// re-diagnosis.
inline std::string HealResult(const std::string& type, const std::string& item, int status) {
  FaultManagerPB::HealResult result;
  SetKey(result.mutable_key(), type, item);
  result.mutable_heal_content()->set_status(static_cast<FaultManagerPB::DiagnosisStatus>(status));
  SetText(result.mutable_heal_content()->mutable_result_text(), "修复失败", "Repair failed");
  FillContent(result.mutable_heal_content()->mutable_diagnosis_content(),
              FaultManagerPB::DIAGNOSIS_STATUS_NORMAL);
  return result.SerializeAsString();
}

}  // namespace fault_manager_messages
