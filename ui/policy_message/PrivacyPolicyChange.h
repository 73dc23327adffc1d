// The agreement-update dialog: tells the user which of the privacy policy
// and the user agreement changed, links to each changed document, and
// either asks for agreement (update mode "1": Agree, Disagree; closing it
// counts as Disagree) or only informs (any other mode: OK; closing reports
// nothing). The documents open in viewers, at most one per document, in the
// dialog's language. Frameless, deleted when closed.
#pragma once

#include <QPointer>
#include <QString>

#include "model/PolicyModel.h"
#include "policy_message/PrivacyPolicyWindow.h"
#include "widgets/base_widgets/FramelessDialog.h"

class QLabel;
class QPushButton;
class KorvaTitleBar;

class PrivacyPolicyChange : public FramelessDialog {
  Q_OBJECT

 public:
  explicit PrivacyPolicyChange(QWidget* parent = nullptr);

  // The language code ("zh_CN", "en_US", "es_ES") that picks the documents.
  void SetLanguage(const QString& code);
  // Takes a copy of the model; sets the buttons by its update mode and the
  // prompt by its change type.
  void SetPolicyModel(const PolicyModel& model);

 signals:
  // The user's decision when agreement is required.
  void AgreedButtonSignal(bool isAgree);

 public slots:
  // "privacyPolicy" opens the privacy policy, any other target the user
  // agreement; an open viewer of that document is raised instead.
  void ShowPrivacyPolicyWindow(const QString& link);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void BuildWidgets();
  void RetranslateUi();
  bool AgreementRequired() const;
  // The document for the dialog's language, English when that one is empty.
  QString ChooseDocument(const std::string& cn, const std::string& us, const std::string& es) const;
  QString PrivacyPolicyText() const;
  QString UserAgreementText() const;
  // Refills an open viewer after a language change.
  void RefillViewer(PrivacyPolicyWindow* viewer, const QString& title, const QString& text);

  KorvaTitleBar* title_bar_ = nullptr;
  QLabel* prompt_icon_ = nullptr;
  QLabel* prompt_msg_ = nullptr;
  QPushButton* exit_btn_ = nullptr;
  QPushButton* agree_btn_ = nullptr;
  QPushButton* ok_btn_ = nullptr;
  QPointer<PrivacyPolicyWindow> privacy_policy_viewer_;
  QPointer<PrivacyPolicyWindow> user_agreement_viewer_;
  PolicyModel model_;
  QString language_;
};
