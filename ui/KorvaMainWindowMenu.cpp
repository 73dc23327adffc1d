#include "KorvaMainWindowMenu.h"

#include <QAction>
#include <QIcon>
#include <QTimer>

#include "config/CloudDeploymentEnv.h"
#include "controller/MenuController.h"
#include "log/LogUtils.h"

namespace {

constexpr int kAnswerWaitMs = 3000;

}  // namespace

KorvaMainWindowMenu::KorvaMainWindowMenu(QWidget* parent) : KorvaMenu(false, parent) {}

KorvaMainWindowMenu::~KorvaMainWindowMenu() = default;

bool KorvaMainWindowMenu::Init(const std::shared_ptr<MenuController>& menuController,
                               bool withDiagnostic) {
  controller = menuController;
  if (!controller) {
    // Without a controller neither query item nor the plug-in windows work.
    KLOG_ERROR("[KorvaMainWindowMenu] Init menu item assert registration failed");
    KLOG_ERROR("[KorvaMainWindowMenu] Init actions failed");
    return false;
  }
  ConnectController();
  if (!InitTimer()) {
    KLOG_ERROR("[KorvaMainWindowMenu] Init timer failed");
    return false;
  }
  showDiagnostic = withDiagnostic;
  using Step = bool (KorvaMainWindowMenu::*)();
  for (Step step : {&KorvaMainWindowMenu::InitAssertRegistrationAction,
                    &KorvaMainWindowMenu::InitOperationLogAction,
                    &KorvaMainWindowMenu::InitDiagnosticAction,
                    &KorvaMainWindowMenu::InitLogCollectAction,
                    &KorvaMainWindowMenu::InitLanguageMenu,
                    &KorvaMainWindowMenu::InitDisclaimerAction,
                    &KorvaMainWindowMenu::InitContactAdminAction,
                    &KorvaMainWindowMenu::InitAboutInfoAction,
                    &KorvaMainWindowMenu::InitExitAction}) {
    if (!(this->*step)()) {
      KLOG_ERROR("[KorvaMainWindowMenu] Init actions failed");
      return false;
    }
  }
  // Nothing to wait for: ready on the next pass of the event loop, unless
  // the menu is gone by then.
  if (pendingActions.isEmpty()) QTimer::singleShot(0, this, [this] { emit ReadyToShow(); });
  return true;
}

void KorvaMainWindowMenu::ConnectController() {
  connect(controller.get(), &MenuController::AssetRegistrationSwitchQueried, this,
          &KorvaMainWindowMenu::OnAssetRegistrationSwitchQueried);
  connect(controller.get(), &MenuController::AdminContactInfoQueried, this,
          &KorvaMainWindowMenu::OnAdminContactInfoQueried);
}

bool KorvaMainWindowMenu::InitTimer() {
  readyTimer = new QTimer(this);
  connect(readyTimer, &QTimer::timeout, this, &KorvaMainWindowMenu::OnReadyTimeout);
  return !readyTimer.isNull();
}

QAction* KorvaMainWindowMenu::AddItem(const char* icon, const QString& text) {
  auto* action = new QAction(QIcon(icon), text, this);
  addAction(action);
  return action;
}

bool KorvaMainWindowMenu::InitAssertRegistrationAction() {
  if (!controller->QueryAssetRegistrationSwitch()) return true;
  assetRegistrationAction = AddItem(":/img/menu_icon_asset_registration.png", tr("终端登记"));
  connect(assetRegistrationAction, &QAction::triggered, this,
          [this] { controller->OpenAssetRegistrationWindow(); });
  AddPendingAction(assetRegistrationAction);
  return true;
}

bool KorvaMainWindowMenu::InitOperationLogAction() {
  operationLogAction = AddItem(":/img/menu_icon_log_center.png", tr("日志中心"));
  connect(operationLogAction, &QAction::triggered, this,
          [this] { controller->OpenOperationLogWindow(); });
  return true;
}

bool KorvaMainWindowMenu::InitDiagnosticAction() {
  if (!showDiagnostic) return true;
  diagnosticAction = AddItem(":/img/menu_icon_diagnostic_tool.png", tr("诊断工具"));
  connect(diagnosticAction, &QAction::triggered, this, &KorvaMainWindowMenu::DiagnosticSignal);
  return true;
}

bool KorvaMainWindowMenu::InitLogCollectAction() {
  logCollectAction = AddItem(":/img/menu_icon_collect_log.png", tr("收集日志"));
  connect(logCollectAction, &QAction::triggered, this,
          &KorvaMainWindowMenu::CollectLogActionSignal);
  return true;
}

bool KorvaMainWindowMenu::InitLanguageMenu() {
  // Owned by this menu; closing the sub-menu alone destroys nothing.
  languageMenu = new KorvaMenu(true, this);
  languageMenu->setAttribute(Qt::WA_DeleteOnClose, false);
  languageMenu->setIcon(QIcon(":/img/international_icon.png"));
  languageMenu->setTitle(tr("语言设置"));
  addMenu(languageMenu);
  const struct {
    QPointer<QAction>* action;
    const char* icon;
    QString text;
    const char* code;
  } entries[] = {
      {&zhAction, ":/img/zh_icon.png", tr("简体中文"), "zh_CN"},
      {&enAction, ":/img/en_icon.png", tr("English"), "en_US"},
      {&esAction, ":/img/es_icon.png", tr("Español"), "es_ES"},
  };
  for (const auto& entry : entries) {
    *entry.action = new QAction(QIcon(entry.icon), entry.text, this);
    languageMenu->addAction(*entry.action);
    const QString code = QString::fromLatin1(entry.code);
    connect(*entry.action, &QAction::triggered, this,
            [this, code] { emit ChangeLanguageSignal(code); });
  }
  return true;
}

bool KorvaMainWindowMenu::InitDisclaimerAction() {
  if (CloudDeploymentEnv::IsPrivateDeployment() != 0) return true;
  disclaimerAction = AddItem(":/img/doc.png", tr("免责声明"));
  connect(disclaimerAction, &QAction::triggered, this,
          &KorvaMainWindowMenu::DisclaimerActionSignal);
  return true;
}

bool KorvaMainWindowMenu::InitContactAdminAction() {
  if (!controller->QueryHasAdminInfo()) return true;
  contactAdminAction = AddItem(":/img/menu_icon_contact_admin.png", tr("联系管理员"));
  connect(contactAdminAction, &QAction::triggered, this,
          [this] { controller->OpenAdminContactWindow(); });
  AddPendingAction(contactAdminAction);
  return true;
}

bool KorvaMainWindowMenu::InitAboutInfoAction() {
  aboutAction = AddItem(":/img/about.png", tr("关于"));
  connect(aboutAction, &QAction::triggered, this, &KorvaMainWindowMenu::AboutActionSignal);
  return true;
}

bool KorvaMainWindowMenu::InitExitAction() {
  exitAction = AddItem(":/img/restart.png", tr("重启"));
  connect(exitAction, &QAction::triggered, this, &KorvaMainWindowMenu::ExitActionSignal);
  return true;
}

void KorvaMainWindowMenu::AddPendingAction(QAction* action) {
  if (action == nullptr) return;
  // The first pending item starts the wait; the second does not restart it.
  if (!readyTimer->isActive()) readyTimer->start(kAnswerWaitMs);
  pendingActions.insert(action);
}

void KorvaMainWindowMenu::FinishPendingAction(QAction* action) {
  if (action == nullptr || !pendingActions.remove(action)) return;
  if (!pendingActions.isEmpty()) return;
  readyTimer->stop();
  emit ReadyToShow();
}

void KorvaMainWindowMenu::OnAssetRegistrationSwitchQueried(bool open) {
  QAction* item = assetRegistrationAction;
  FinishPendingAction(item);
  if (!open && item != nullptr) removeAction(item);
}

void KorvaMainWindowMenu::OnAdminContactInfoQueried(bool exist) {
  QAction* item = contactAdminAction;
  FinishPendingAction(item);
  if (!exist && item != nullptr) removeAction(item);
}

void KorvaMainWindowMenu::OnReadyTimeout() {
  readyTimer->stop();
  for (QAction* action : pendingActions) removeAction(action);
  pendingActions.clear();
  emit ReadyToShow();
}
