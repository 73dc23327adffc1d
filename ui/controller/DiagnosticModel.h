// The diagnosis values the user interface keeps, converted from the fault
// manager's messages: they cross from the controller (worker thread) to the
// diagnostic tools window and its rows (GUI thread) as queued signal
// arguments, so each is a registered meta type.
#pragma once

#include <QMetaType>
#include <map>
#include <string>
#include <vector>

#include "korva_fault_manager.pb.h"

// Language code ("zh_CN", "en_US", "es_ES") to text; after conversion it
// holds exactly those three, "-" for a language the message does not carry.
using LanguageTexts = std::map<std::string, std::string>;

// The status a result carries (FaultManagerPB::DiagnosisStatus).
enum DiagnosisStatus {
  DIAGNOSIS_STATUS_NORMAL = 0,
  DIAGNOSIS_STATUS_TIMEOUT = 1,
  DIAGNOSIS_STATUS_ABNORMAL = 2,
  DIAGNOSIS_STATUS_WARNING = 3,
  DIAGNOSIS_HEAL_NOT_SUPPORT = 4,
  HEAL_SUCCESS = 5,
  HEAL_FAIL = 6,
};

struct DiagnosticItemKey {
  std::string type;
  std::string module_id;
  std::string item;

  // `type` and `item` set; the module plays no part.
  bool IsValid() const { return !type.empty() && !item.empty(); }
  bool operator==(const DiagnosticItemKey& other) const {
    return type == other.type && module_id == other.module_id && item == other.item;
  }
  bool operator!=(const DiagnosticItemKey& other) const { return !(*this == other); }
};

struct DiagnosticResult {
  int status = DIAGNOSIS_STATUS_NORMAL;
  LanguageTexts resultText;                // shown in the row
  std::vector<LanguageTexts> resultLines;  // the result's tool tip, a line each
  LanguageTexts detailText;                // the detail icon's tool tip
};

struct DiagnosticItem {
  DiagnosticItemKey key;
  bool healable = false;
  int status = DIAGNOSIS_STATUS_NORMAL;
  LanguageTexts name;
  LanguageTexts resultText;
  std::vector<LanguageTexts> resultLines;
  LanguageTexts detailText;
};

// Diagnosis type to its items, types in byte order, items in list order.
using DiagnosticItemMap = std::map<std::string, std::vector<DiagnosticItem>>;

struct HealResult {
  int status = DIAGNOSIS_STATUS_NORMAL;
  LanguageTexts text;
};

// "type|module_id|item".
std::string DiagnosticItemKeyToString(const DiagnosticItemKey& key);
std::string DiagnosticItemKeyToString(const FaultManagerPB::DiagnosisItemKey& key);

LanguageTexts ConvertMultilingualText(const FaultManagerPB::DiagnosisMultilingualText& text);
DiagnosticItemKey ToDiagnosticItemKey(const FaultManagerPB::DiagnosisItemKey& key);
DiagnosticItem ToDiagnosticItem(const FaultManagerPB::DiagnosisItem& item);
DiagnosticItemMap ToDiagnosticItemMap(const FaultManagerPB::DiagnosisCmdRsp& response);
DiagnosticResult ToDiagnosticResult(const FaultManagerPB::DiagnosisResultContent& content);
HealResult ToHealResult(const FaultManagerPB::HealResultContent& content);

Q_DECLARE_METATYPE(DiagnosticItemMap)
Q_DECLARE_METATYPE(DiagnosticItemKey)
Q_DECLARE_METATYPE(DiagnosticResult)
Q_DECLARE_METATYPE(HealResult)
