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
#include "model/PolicyModel.h"

class KorvaUIContext;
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void RefreshWindowIcon() override;

 private slots:
  void HandleHide();
  void SetWidgetInfo(QString widgetID, QString widgetName, QString iconFile);
  void SetConnectionStatus(int status, QString userName);
  void SwitchToTarget(QString target);
  void OnAppTitleChanged();
  void OnCloudAppIconChanged();
  void OnCloudAppTitleChanged();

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
};
