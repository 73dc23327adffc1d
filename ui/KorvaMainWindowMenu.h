// The main window's drop-down menu, built anew at every opening.
//
// Two items depend on answers from other modules (whether endpoint
// registration is on, whether administrator contact information exists):
// the menu posts both queries while it builds itself, waits up to 3000 ms,
// drops the items not confirmed by then and only then emits `ReadyToShow`,
// exactly once. The other items emit signals the main window connects to
// its actions, or ask the menu controller to open a plug-in's window.
//
// A child of the main window; it deletes itself, with its items, its timer
// and its language sub-menu, when it closes.
#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>

#include "widgets/base_widgets/KorvaMenu.h"

class MenuController;
class QAction;
class QTimer;

class KorvaMainWindowMenu : public KorvaMenu {
  Q_OBJECT

 public:
  explicit KorvaMainWindowMenu(QWidget* parent = nullptr);
  ~KorvaMainWindowMenu() override;

  // Builds the items (the Diagnostic Tool item only with `showDiagnostic`)
  // and posts the two queries. False, with error lines, when the menu
  // cannot be built; the caller then deletes it.
  bool Init(const std::shared_ptr<MenuController>& controller, bool showDiagnostic);

 signals:
  void CollectLogActionSignal();
  void AboutActionSignal();
  void ExitActionSignal();
  void DiagnosticSignal();
  void DisclaimerActionSignal();
  void ChangeLanguageSignal(QString languageCode);
  void ReadyToShow();

 private slots:
  void OnAssetRegistrationSwitchQueried(bool open);
  void OnAdminContactInfoQueried(bool exist);

 private:
  void ConnectController();
  bool InitTimer();
  bool InitAssertRegistrationAction();
  bool InitOperationLogAction();
  bool InitDiagnosticAction();
  bool InitLogCollectAction();
  bool InitLanguageMenu();
  bool InitDisclaimerAction();
  bool InitContactAdminAction();
  bool InitAboutInfoAction();
  bool InitExitAction();
  // An item of this menu, added after the items already there.
  QAction* AddItem(const char* icon, const QString& text);
  void AddPendingAction(QAction* action);
  void FinishPendingAction(QAction* action);
  // The wait is over: the items still unconfirmed are left out.
  void OnReadyTimeout();

  std::shared_ptr<MenuController> controller;
  QPointer<QTimer> readyTimer;
  QSet<QAction*> pendingActions;
  bool showDiagnostic = false;
  QPointer<QAction> operationLogAction;
  QPointer<QAction> logCollectAction;
  QPointer<QAction> assetRegistrationAction;
  QPointer<QAction> contactAdminAction;
  QPointer<QAction> aboutAction;
  QPointer<QAction> exitAction;
  QPointer<QAction> diagnosticAction;
  QPointer<QAction> disclaimerAction;
  QPointer<KorvaMenu> languageMenu;
  QPointer<QAction> zhAction;
  QPointer<QAction> enAction;
  QPointer<QAction> esAction;
};
