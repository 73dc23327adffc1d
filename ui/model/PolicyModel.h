// A pending privacy-policy or user-agreement update: what the management
// side sent (the update mode, the identifiers of the agreed and the current
// documents, the documents in three languages), a one-line JSON form for
// the settings store, and which documents changed.
#pragma once

#include <QMetaType>

#include <cstdint>
#include <string>

namespace KorvaUIPB {
class PrivacyPolicyUpdate;
}

class PolicyModel {
 public:
  enum ChangeType { kNoChange = 0, kBothChanged = 1, kPrivacyPolicyChanged = 2, kUserAgreementChanged = 3 };

  PolicyModel() = default;
  explicit PolicyModel(const KorvaUIPB::PrivacyPolicyUpdate& update);

  // Which documents differ from the ones last agreed to (identifiers
  // compared byte for byte).
  int GetChangeType() const;

  // Reads the nine texts of the JSON form; an absent key or null gives an
  // empty text, numbers and booleans their text form. False, with one
  // error line, for text that is not JSON or a value that is not a scalar;
  // fields read before the bad key keep their new values. Answer codes and
  // the Spanish documents are left as they are.
  bool ParseFromJsonStr(const std::string& text);
  // The nine texts as one line of JSON (no answer codes, no Spanish
  // documents).
  std::string ToJsonStr() const;

  std::string updateMode;
  int32_t privacyPolicyAnswer = 0;
  int32_t userAgreementAnswer = 0;
  std::string agreedPrivacyPolicy;
  std::string agreedUserAgreement;
  std::string privacyPolicy;
  std::string userAgreement;
  std::string privacyPolicyCn;
  std::string privacyPolicyUs;
  std::string privacyPolicyEs;
  std::string userAgreementCn;
  std::string userAgreementUs;
  std::string userAgreementEs;
};

Q_DECLARE_METATYPE(PolicyModel)
