// The notification-area icon: the agent's connection state as icon and
// two-line tool tip (application title, status line), a context menu (open
// the main window, About, and the floating network window's items while
// another module reports that window), the main window on a left click.
// It relays the floating-window requests and the application-title change
// to other modules. The main window creates, owns and wires it; without a
// tray host on the desktop Qt shows no icon, and the rest still works.
#pragma once

#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QVector>

#include <string>

#include "KorvaUIAboutWindow.h"
#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"

class QAction;
class KorvaMenu;

class KorvaUITray : public QSystemTrayIcon {
  Q_OBJECT

 public:
  // Status codes of the main window that the tray shows.
  enum Status { kOffline = 0, kConnecting = 1, kOnline = 3 };

  explicit KorvaUITray(QObject* parent = nullptr);
  ~KorvaUITray() override;

  // Builds the context menu; called once, after the initial icon is set.
  void InitMenu();
  // The host callback and the UI module's name, the source of the tray's
  // commands.
  void SetModuleCallback(const korva::KoObjectPtr<korva::IKoModuleCallback>& callback,
                         const std::string& moduleName);

  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void ActiveMainWindow();
  void SendTrayStatus(int status);
  void OnReceiveAboutInfo(QVector<QString> idList, QMap<QString, QPair<QString, QString> > infoMap);
  void LanguageChanged();

 public slots:
  // Opens the About window, or brings the open one back; either way it
  // queries the plug-ins' facts again.
  void ActiveAbout();
  // A KORVA_UI_EVENT_SINGLE_NET_DISPLAY_SYNC payload: 1 shown, 2 hidden, 0
  // no floating window.
  void OnSingleNetDisplayChanged(std::string payload);
  void RefreshAppTitle();

 private slots:
  void OnTrayClicked(QSystemTrayIcon::ActivationReason reason);
  void OnLanguageChanged();
  void ChangeTrayStatus(int status);
  void UpdateAboutInfo(QVector<QString> idList, QMap<QString, QPair<QString, QString> > infoMap);
  void SendSingleNetVisible();
  void SendSingleNetReposition();

 private:
  void RetranslateMenu();
  QAction* AddNetAction(const char* icon, void (KorvaUITray::*slot)());
  void RemoveNetAction(QAction*& action);
  // A payload for a command, or null (logged) without one or a callback.
  korva::KoObjectPtr<korva::KoPayload> NewCommandPayload() const;
  // Posts KORVA_UI_CMD_SINGLE_NET_DISPLAY_CHANGE with `display`.
  void PostSingleNetCommand(korva::KoObjectPtr<korva::KoPayload>& payload, int display);

  QPointer<KorvaMenu> menu_;
  QAction* main_window_action_ = nullptr;
  QAction* about_action_ = nullptr;
  QAction* net_toggle_action_ = nullptr;
  QAction* net_reset_action_ = nullptr;
  korva::KoObjectPtr<korva::IKoModuleCallback> callback_;
  std::string module_name_;
  QPointer<KorvaUIAboutWindow> about_window_;
  bool panel_shown_ = false;
  int status_ = kOffline;
};
