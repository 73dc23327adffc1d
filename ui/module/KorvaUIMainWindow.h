// The one top-level window of the ui process: a frameless 920 x 600 window
// with a navigation column (logo and application title, one button per page
// plug-in, the settings button at the bottom) and a content area (menu,
// minimise and close buttons above a stack of pages; the first page holds
// the language choice and the settings plug-ins' panels).
//
// The module's worker thread reaches the window only through its signals;
// every signal is connected here, so all work runs on the GUI thread, and
// every value that travels is a registered meta type. Closing the window
// only hides it: it lives as long as the GUI thread's event loop.
//
// The window creates, owns and wires the tray icon: `SetConnectionStatus`,
// `SetModuleCallback`, the about texts, the floating-window reports, the
// title and the language change reach the tray through the window.
#pragma once

#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVector>
#include <map>
#include <memory>
#include <string>

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoObjectPtr.h"
#include "KorvaUITray.h"
#include "base_widgets/FramelessWidget.h"
#include "korva/ui/KorvaIpcDefs.h"
#include "model/PolicyModel.h"

Q_DECLARE_METATYPE(FileCollectInfo)

class DiagnosticController;
class DiagnosticToolsWindow;
class DisclaimerWindow;
class KorvaMainWindowMenu;
class KorvaUIContext;
class PrivacyPolicyChange;
class QButtonGroup;
class QTimer;
class QToolButton;

namespace Ui {
class KorvaUIMainWindow;
}

class KorvaUIMainWindow : public FramelessWidget {
  Q_OBJECT

 public:
  explicit KorvaUIMainWindow(QWidget* parent = nullptr);
  ~KorvaUIMainWindow() override;

  // Keeps the host callback and the module id (the source of every command
  // the window posts) and hands both to the tray.
  void SetModuleCallback(const korva::KoObjectPtr<korva::IKoModuleCallback>& callback,
                         const std::string& moduleName);
  // Keeps a second reference to the context shared with the module.
  void SetApplicationContext(const std::shared_ptr<KorvaUIContext>& context);
  // A page plug-in's widget with its navigation button, after the pages
  // already there. The first page checks the settings button.
  void AddWidget(QWidget* page, const std::string& id, const std::string& libraryFolder);
  // A settings plug-in's panel, below the language choice and the panels
  // already there.
  void AddSettingsWidget(QWidget* panel, const std::string& id);

 signals:
  void OnSetWidgetInfo(QString widgetID, QString widgetName, QString iconFile);
  void OnConnectionStatusChange(int status, QString userName);
  void OnReceiveAboutInfo(QVector<QString> idList, QMap<QString, QPair<QString, QString>> infoMap);
  void InstallTranslatorSignal(QString curLan);
  void SyncLanguageSignal(QString language);
  void SwitchToTargetSignal(QString target);
  void SingleNetDisplayChanged(std::string payload);
  void CloudAppIconChanged();
  void CloudAppTitleChanged();
  // A policy update arrived (`needSave`) or the stored one was read back.
  void SetPolicyModelSignal(PolicyModel model, bool needSave);
  void CollectLogResultSignal(FileCollectInfo collectInfo);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Asks for the stored policy update each time, so that one still
  // unanswered is offered again.
  void showEvent(QShowEvent* event) override;
  void RefreshWindowIcon() override;

 private slots:
  void HandleHide();
  void SetWidgetInfo(QString widgetID, QString widgetName, QString iconFile);
  void SetConnectionStatus(int status, QString userName);
  void SwitchToTarget(QString target);
  void OnAppTitleChanged();
  void OnCloudAppIconChanged();
  void OnCloudAppTitleChanged();

  // The window's actions (KorvaUIMainWindowActions.cpp).
  // Log collection: asks for the logs on the desktop, then shows the file
  // or says what went wrong.
  void CollectLogs();
  void CollectLogResult(FileCollectInfo collectInfo);
  // Restart: after the user confirms, the framework ends the ui process
  // and the UI host starts a new one.
  void ExitApplication();
  // A policy update: an announcement is acknowledged at once and stored as
  // seen; an update that needs agreement is offered until agreed.
  void SetPolicyModel(PolicyModel model, bool needSave);
  void AgreePolicyResult(bool isAgree);
  // Installs the language the settings store answered.
  void InstallTranslator(QString curLan);
  // Stores a new language choice and asks for it back; the answer installs
  // it.
  void SyncLanguage(QString language);
  void StartMenu();
  void ShowDisclaimerWindow();
  // Opens the diagnostic tools window, which starts a full diagnosis, or
  // brings the open one forward.
  void DiagnosticToolAction();
  // The first diagnosis list makes the menu offer the Diagnostic Tool.
  void OnDiagnosisListRefreshed();
  // A diagnosis or repair whose window was closed is stopped at its next
  // answer or result.
  void CheckDiagnosisStillRunning();

 private:
  struct PageEntry {
    std::string libraryFolder;
    QWidget* page = nullptr;
    QToolButton* button = nullptr;
  };

  void InitTitleBar();
  void InitConnections();
  // Creates the tray icon as the window's child and wires it.
  void InitTray();
  void RefreshAppTitle();
  static void TrimWorkingSet();
  void InitDiagnosticController(const std::shared_ptr<DiagnosticController>& controller);
  // The user's language choice: stored when new, and told to the agent.
  void ChooseLanguage(const QString& code);
  void PostPolicyResponse(bool agreed);
  void PostPolicyAnswer(int privacy, int user);
  void ShowPolicyChange(const PolicyModel& model);
  void QuerySetting(const std::string& key);
  void SetSetting(const std::string& key, const std::string& value);
  void DelSetting(const std::string& key);
  void PostSyncLanguage(const QString& code);
  // Nothing is posted without a host callback.
  void PostCommand(const std::string& name, const std::string& data);
  static QString TranslateErrorCode(int code);

  Ui::KorvaUIMainWindow* ui;
  std::shared_ptr<KorvaUIContext> uiContext;
  korva::KoObjectPtr<korva::IKoModuleCallback> moduleCallback;
  std::map<std::string, PageEntry> pages;
  std::map<std::string, QWidget*> settingsWidgets;
  int settingsInsertIndex = 1;
  std::string moduleName;
  bool firstPageAdded = false;
  QString currentLanguage;
  QButtonGroup* navGroup;
  QTimer* memoryTrimTimer;
  QPointer<KorvaUITray> tray;
  PolicyModel policyModel;
  QPointer<PrivacyPolicyChange> policyChangeDialog;
  QPointer<DiagnosticToolsWindow> diagnosticToolsWindow;
  bool showDiagnosticMenu = false;
  QPointer<DisclaimerWindow> disclaimerWindow;
  QPointer<KorvaMainWindowMenu> menu;
};
