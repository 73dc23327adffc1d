// What the main window does when the user, its menu or the event dispatch
// asks it to act: log collection, restart, the policy-update cycle, the
// language choice, the menu and the disclaimer. Everything here runs on
// the GUI thread and reaches other modules only by posted commands.
#include <QCoreApplication>
#include <QPushButton>
#include <QStandardPaths>

#include "DisclaimerWindow.h"
#include "KorvaMainWindowMenu.h"
#include "KorvaMessageBox.h"
#include "KorvaRadioButton.h"
#include "controller/DiagnosticController.h"
#include "diagnostic_tools/DiagnosticToolsWindow.h"
#include "korva/ui/utils/IMessageHandler.h"
#include "korva_settings_manager.pb.h"
#include "korva_ui.pb.h"
#include "log/LogUtils.h"
#include "model/LanguageSetting.h"
#include "model/PolicyConstants.h"
#include "module/KorvaUIContext.h"
#include "module/KorvaUIMainWindow.h"
#include "policy_message/PrivacyPolicyChange.h"
#include "ui_KorvaUIMainWindow.h"
#include "ui_utils/LanguageUtil.h"
#include "ui_utils/UIPlatformUtil.h"

namespace {

// Answers of KORVA_UI_CMD_POLICY_RESPONSE for each document.
constexpr int kNotConcerned = 0;
constexpr int kAgreed = 1;
constexpr int kDeclined = 2;
constexpr int kAcknowledged = 3;
constexpr int kMenuGap = 10;

QString Information() { return QCoreApplication::translate("KorvaUIMainWindow", "提示"); }

}  // namespace

void KorvaUIMainWindow::PostCommand(const std::string& name, const std::string& data) {
  PostUICommand(moduleCallback.Get(), moduleName, name, data);
}

void KorvaUIMainWindow::QuerySetting(const std::string& key) {
  PostCommand("CORE_CMD_QUERY_SETTING", key);
}

void KorvaUIMainWindow::SetSetting(const std::string& key, const std::string& value) {
  SettingsManagerPB::SetSettingRequest request;
  request.set_path(key);
  request.set_value(value);
  request.set_isstring(false);
  PostCommand("CORE_CMD_SET_SETTING", request.SerializeAsString());
}

void KorvaUIMainWindow::DelSetting(const std::string& key) {
  SettingsManagerPB::DelSettingRequest request;
  request.set_path(key);
  PostCommand("CORE_CMD_DEL_SETTING", request.SerializeAsString());
}

void KorvaUIMainWindow::showEvent(QShowEvent* event) {
  QuerySetting(korva::policy::kPolicySettingKey);
  FramelessWidget::showEvent(event);
}

void KorvaUIMainWindow::CollectLogs() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  PostCommand("KORVA_UI_CMD_FILE_COLLECT", desktop.toUtf8().toStdString());
}

void KorvaUIMainWindow::CollectLogResult(FileCollectInfo collectInfo) {
  if (collectInfo.result == 0) {
    UIPlatformUtil::OpenPathInFileManager(QString::fromStdString(collectInfo.path));
    return;
  }
  const int code = collectInfo.result;
  KorvaMessageBox* box = KorvaMessageBox::CreateError(
      Information, [code] { return TranslateErrorCode(code); }, this, KorvaMessageBox::KnowButton);
  box->exec();
}

QString KorvaUIMainWindow::TranslateErrorCode(int code) {
  // Built at each call: the texts of the language installed now.
  switch (code) {
    case -4:
      return QCoreApplication::translate("QObject", "转换错误");
    case 503:
      return QCoreApplication::translate("QObject", "超大文件，无法收集");
    case 506:
      return QCoreApplication::translate("QObject", "文件压缩失败，无法收集");
    case 509:
      return QCoreApplication::translate("QObject", "文件不存在，无法收集");
    case 510:
      return QCoreApplication::translate(
          "QObject", "文件处理异常，无法收集。请检查磁盘存储空间是否充足。");
    default:
      KLOG_ERROR("[KorvaUIMainWindow] collect log file error: %d", code);
      return QCoreApplication::translate("QObject", "收集日志失败");
  }
}

void KorvaUIMainWindow::ExitApplication() {
  KorvaMessageBox* box = KorvaMessageBox::CreateWarning(
      Information,
      [] {
        return QCoreApplication::translate("KorvaUIMainWindow",
                                           "如果界面异常，可尝试重启恢复。是否立即重启？");
      },
      this, KorvaMessageBox::CancelButton | KorvaMessageBox::ConfirmButton);
  if (box->exec() != 1) return;
  KLOG_INFO("[KorvaUIMainWindow] ExitApplication");
  PostCommand("FRAMEWORK_CMD_PROCESS_EXIT", "");
}

void KorvaUIMainWindow::SetPolicyModel(PolicyModel model, bool needSave) {
  KLOG_INFO("[KorvaUIMainWindow] SetPolicyModel:%s", model.ToJsonStr().c_str());
  policyModel = model;
  const int type = model.GetChangeType();
  if (type == PolicyModel::kNoChange) {
    KLOG_ERROR("[KorvaUIMainWindow] no need to update");
    return;
  }
  if (model.updateMode == korva::policy::kUpdateModeNotice) {
    const bool privacy = type == PolicyModel::kBothChanged || type == PolicyModel::kPrivacyPolicyChanged;
    const bool user = type == PolicyModel::kBothChanged || type == PolicyModel::kUserAgreementChanged;
    const int privacyAnswer = privacy ? kAcknowledged : kNotConcerned;
    const int userAnswer = user ? kAcknowledged : kNotConcerned;
    KLOG_INFO("[KorvaUIMainWindow] post policy type:%d, privacy:%d, user:%d", type, privacyAnswer,
              userAnswer);
    PostPolicyAnswer(privacyAnswer, userAnswer);
    // The announcement counts as seen: read back, it is not offered again.
    policyModel.agreedUserAgreement = policyModel.userAgreement;
    policyModel.agreedPrivacyPolicy = policyModel.privacyPolicy;
  }
  if (needSave) SetSetting(korva::policy::kPolicySettingKey, policyModel.ToJsonStr());
  ShowPolicyChange(model);
}

void KorvaUIMainWindow::ShowPolicyChange(const PolicyModel& model) {
  // An open dialog keeps the update it shows.
  if (policyChangeDialog) {
    policyChangeDialog->ActiveWindow(false);
    return;
  }
  policyChangeDialog = new PrivacyPolicyChange(this);
  connect(policyChangeDialog, &PrivacyPolicyChange::AgreedButtonSignal, this,
          &KorvaUIMainWindow::AgreePolicyResult);
  policyChangeDialog->SetLanguage(currentLanguage);
  policyChangeDialog->SetPolicyModel(model);
  policyChangeDialog->exec();
}

void KorvaUIMainWindow::AgreePolicyResult(bool isAgree) {
  PostPolicyResponse(isAgree);
  if (isAgree) {
    DelSetting(korva::policy::kPolicySettingKey);
  } else {
    hide();
  }
}

void KorvaUIMainWindow::PostPolicyResponse(bool agreed) {
  const int type = policyModel.GetChangeType();
  int privacy = agreed ? kAgreed : kDeclined;
  int user = privacy;
  if (type == PolicyModel::kPrivacyPolicyChanged) {
    user = kNotConcerned;
  } else if (type != PolicyModel::kBothChanged) {
    privacy = kNotConcerned;
  }
  KLOG_INFO("[KorvaUIMainWindow] post policy type:%d, privacy:%d, user:%d", type, privacy, user);
  PostPolicyAnswer(privacy, user);
}

void KorvaUIMainWindow::PostPolicyAnswer(int privacy, int user) {
  KorvaUIPB::PrivacyPolicyUpdate answer;
  answer.set_privacypolicyanswer(privacy);
  answer.set_useragreementanswer(user);
  PostCommand("KORVA_UI_CMD_POLICY_RESPONSE", answer.SerializeAsString());
}

void KorvaUIMainWindow::InstallTranslator(QString curLan) {
  LanguageUtil::LoadLanguage(curLan, QString());
  ui->zhButton->setChecked(curLan == "zh_CN");
  ui->enButton->setChecked(curLan == "en_US");
  ui->esButton->setChecked(curLan == "es_ES");
  currentLanguage = curLan;
}

void KorvaUIMainWindow::SyncLanguage(QString language) {
  if (language == currentLanguage) return;
  // Written as a JSON string: a code from another module cannot change what
  // the store parses.
  SetSetting(korva::language::kLanguageSettingKey,
             korva::language::ToSettingValue(language.toStdString()));
  QuerySetting(korva::language::kLanguageSettingKey);
}

void KorvaUIMainWindow::ChooseLanguage(const QString& code) {
  SyncLanguage(code);
  PostSyncLanguage(code);
}

void KorvaUIMainWindow::PostSyncLanguage(const QString& code) {
  KorvaUIPB::AgentLanguageSetting setting;
  setting.set_language(code.toStdString());
  setting.set_changed(true);
  PostCommand("KORVA_UI_CMD_SYNC_LANGUAGE", setting.SerializeAsString());
}

void KorvaUIMainWindow::StartMenu() {
  // One menu at a time: a click while one waits for its answers or is open
  // does nothing.
  if (menu || !uiContext) return;
  menu = new KorvaMainWindowMenu(this);
  connect(menu, &KorvaMainWindowMenu::ReadyToShow, this, [this] {
    if (menu) menu->popup(ui->menuBtn->mapToGlobal(QPoint(0, ui->menuBtn->height() + kMenuGap)));
  });
  if (!menu->Init(uiContext->menuController, showDiagnosticMenu)) {
    menu->deleteLater();
    KLOG_ERROR("[KorvaUIMainWindow] Menu new failed");
    return;
  }
  connect(menu, &KorvaMainWindowMenu::CollectLogActionSignal, this, &KorvaUIMainWindow::CollectLogs);
  if (tray) connect(menu, &KorvaMainWindowMenu::AboutActionSignal, tray, &KorvaUITray::ActiveAbout);
  connect(menu, &KorvaMainWindowMenu::ExitActionSignal, this, &KorvaUIMainWindow::ExitApplication);
  connect(menu, &KorvaMainWindowMenu::DiagnosticSignal, this,
          &KorvaUIMainWindow::DiagnosticToolAction);
  connect(menu, &KorvaMainWindowMenu::DisclaimerActionSignal, this,
          &KorvaUIMainWindow::ShowDisclaimerWindow);
  connect(menu, &KorvaMainWindowMenu::ChangeLanguageSignal, this,
          &KorvaUIMainWindow::ChooseLanguage);
}

void KorvaUIMainWindow::ShowDisclaimerWindow() {
  if (!disclaimerWindow) disclaimerWindow = new DisclaimerWindow();
  disclaimerWindow->ActiveWindow(false);
}

void KorvaUIMainWindow::InitDiagnosticController(
    const std::shared_ptr<DiagnosticController>& controller) {
  if (!controller) {
    KLOG_ERROR("[KorvaUIMainWindow] DiagnosticController is empty.");
    return;
  }
  DiagnosticController* sender = controller.get();
  connect(sender, &DiagnosticController::DiagnosisListRefreshed, this,
          &KorvaUIMainWindow::OnDiagnosisListRefreshed);
  connect(sender, &DiagnosticController::DiagnosticInfoReceived, this,
          &KorvaUIMainWindow::CheckDiagnosisStillRunning);
  connect(sender, &DiagnosticController::DiagnosticResultReceived, this,
          &KorvaUIMainWindow::CheckDiagnosisStillRunning);
  connect(sender, &DiagnosticController::HealResponseReceived, this,
          &KorvaUIMainWindow::CheckDiagnosisStillRunning);
  connect(sender, &DiagnosticController::HealResultReceived, this,
          &KorvaUIMainWindow::CheckDiagnosisStillRunning);
}

void KorvaUIMainWindow::OnDiagnosisListRefreshed() {
  if (showDiagnosticMenu) return;
  KLOG_INFO("Should show diagnostic tools menu");
  showDiagnosticMenu = true;
}

void KorvaUIMainWindow::CheckDiagnosisStillRunning() {
  // An open window handles the answer itself.
  if (diagnosticToolsWindow) return;
  KLOG_ERROR("[KorvaUIMainWindow] accidental diagnosis event");
  if (uiContext && uiContext->diagnosticController) {
    uiContext->diagnosticController->TerminateDiagnosisHeal();
  }
}

void KorvaUIMainWindow::DiagnosticToolAction() {
  if (diagnosticToolsWindow) {
    diagnosticToolsWindow->ActiveWindow(false);
    return;
  }
  diagnosticToolsWindow = new DiagnosticToolsWindow();
  const std::shared_ptr<DiagnosticController> controller =
      uiContext ? uiContext->diagnosticController : nullptr;
  if (!diagnosticToolsWindow->InitDiagnosticController(controller)) {
    diagnosticToolsWindow->deleteLater();
    KLOG_ERROR("[KorvaUIMainWindow] Init diagnostic tool failed.");
    return;
  }
  diagnosticToolsWindow->SetLanguage(currentLanguage);
  diagnosticToolsWindow->ShowWindow(true);
}
