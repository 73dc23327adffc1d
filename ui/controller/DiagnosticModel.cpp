#include "controller/DiagnosticModel.h"

namespace {

constexpr const char* kLanguages[] = {"zh_CN", "en_US", "es_ES"};
constexpr const char* kNone = "-";

std::string KeyText(const std::string& type, const std::string& module, const std::string& item) {
  return type + "|" + module + "|" + item;
}

}  // namespace

std::string DiagnosticItemKeyToString(const DiagnosticItemKey& key) {
  return KeyText(key.type, key.module_id, key.item);
}

std::string DiagnosticItemKeyToString(const FaultManagerPB::DiagnosisItemKey& key) {
  return KeyText(key.type(), key.module_id(), key.item());
}

LanguageTexts ConvertMultilingualText(const FaultManagerPB::DiagnosisMultilingualText& text) {
  LanguageTexts texts;
  for (const char* language : kLanguages) {
    const auto found = text.content().find(language);
    texts[language] = found != text.content().end() ? found->second : kNone;
  }
  return texts;
}

DiagnosticItemKey ToDiagnosticItemKey(const FaultManagerPB::DiagnosisItemKey& key) {
  return DiagnosticItemKey{key.type(), key.module_id(), key.item()};
}

DiagnosticItem ToDiagnosticItem(const FaultManagerPB::DiagnosisItem& item) {
  DiagnosticItem converted;
  converted.key = ToDiagnosticItemKey(item.key());
  converted.healable = item.detail().healable();
  converted.name = ConvertMultilingualText(item.detail().name());
  return converted;
}

DiagnosticItemMap ToDiagnosticItemMap(const FaultManagerPB::DiagnosisCmdRsp& response) {
  DiagnosticItemMap map;
  for (const auto& item : response.diagnosis_list().items()) {
    map[item.key().type()].push_back(ToDiagnosticItem(item));
  }
  return map;
}

DiagnosticResult ToDiagnosticResult(const FaultManagerPB::DiagnosisResultContent& content) {
  DiagnosticResult result;
  result.status = content.status();
  result.resultText = ConvertMultilingualText(content.result_text());
  for (const auto& line : content.result_lines()) {
    result.resultLines.push_back(ConvertMultilingualText(line));
  }
  result.detailText = ConvertMultilingualText(content.detail_text());
  return result;
}

HealResult ToHealResult(const FaultManagerPB::HealResultContent& content) {
  return HealResult{content.status(), ConvertMultilingualText(content.result_text())};
}
