#include "model/PolicyModel.h"

#include <json/json.h>

#include <exception>
#include <memory>
#include <sstream>
#include <utility>

#include "korva_ui.pb.h"
#include "log/LogUtils.h"

namespace {

// The fields of the JSON form, in reading order.
const std::pair<const char*, std::string PolicyModel::*> kJsonFields[] = {
    {"updateMode", &PolicyModel::updateMode},
    {"agreedPrivacyPolicy", &PolicyModel::agreedPrivacyPolicy},
    {"agreedUserAgreement", &PolicyModel::agreedUserAgreement},
    {"privacyPolicy", &PolicyModel::privacyPolicy},
    {"userAgreement", &PolicyModel::userAgreement},
    {"privacyPolicyCn", &PolicyModel::privacyPolicyCn},
    {"privacyPolicyUs", &PolicyModel::privacyPolicyUs},
    {"userAgreementCn", &PolicyModel::userAgreementCn},
    {"userAgreementUs", &PolicyModel::userAgreementUs},
};

}  // namespace

PolicyModel::PolicyModel(const KorvaUIPB::PrivacyPolicyUpdate& update)
    : updateMode(update.setting()),
      privacyPolicyAnswer(update.privacypolicyanswer()),
      userAgreementAnswer(update.useragreementanswer()),
      agreedPrivacyPolicy(update.agreedprivacypolicy()),
      agreedUserAgreement(update.agreeduseragreement()),
      privacyPolicy(update.privacypolicy()),
      userAgreement(update.useragreement()),
      privacyPolicyCn(update.privacypolicycn()),
      privacyPolicyUs(update.privacypolicyus()),
      privacyPolicyEs(update.privacypolicyes()),
      userAgreementCn(update.useragreementcn()),
      userAgreementUs(update.useragreementus()),
      userAgreementEs(update.useragreementes()) {}

int PolicyModel::GetChangeType() const {
  const bool privacy_changed = agreedPrivacyPolicy != privacyPolicy;
  const bool user_changed = agreedUserAgreement != userAgreement;
  if (privacy_changed && user_changed) return kBothChanged;
  if (privacy_changed) return kPrivacyPolicyChanged;
  if (user_changed) return kUserAgreementChanged;
  return kNoChange;
}

bool PolicyModel::ParseFromJsonStr(const std::string& text) {
  Json::Value root;
  std::string error;
  // Nothing stored yet (a first start): no pending update, and no fault.
  if (text.empty()) return false;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &error)) {
    KLOG_ERROR("Parse privacy policy failed,str:%s, error:%s", text.c_str(), error.c_str());
    return false;
  }
  const Json::Value& object = root;
  try {
    for (const auto& [key, field] : kJsonFields) this->*field = object[key].asString();
  } catch (const std::exception& e) {
    KLOG_ERROR("%s", e.what());
    return false;
  }
  return true;
}

std::string PolicyModel::ToJsonStr() const {
  Json::Value root(Json::objectValue);
  for (const auto& [key, field] : kJsonFields) root[key] = this->*field;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, root);
}
