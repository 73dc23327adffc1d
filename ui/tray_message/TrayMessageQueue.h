// The alerts of one UI module, shown one at a time in arrival order: an
// alert waits (without limit) while a box is on screen, and the next one is
// shown as soon as that box closes, however it closes. A pressed button is
// answered with KORVA_UI_ALERT_RESPONSE_EVENT (its btnType and the alert's
// msgType), posted with an empty target for the routing table to deliver.
//
// Lives on the GUI thread; `SendMsg` and `SetCurrentLanguage` may be
// emitted from any thread (queued).
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoObjectPtr.h"
#include "tray_message/TrayMsgModel.h"

class TrayMessageBox;

class TrayMessageQueue : public QObject {
  Q_OBJECT

 public:
  explicit TrayMessageQueue(QObject* parent = nullptr);
  ~TrayMessageQueue() override;

  void SetModuleCallback(const korva::KoObjectPtr<korva::IKoModuleCallback>& callback,
                         const std::string& moduleName);

 signals:
  void ShowNext();
  void SendMsg(std::shared_ptr<TrayMsgModel> msgModel);
  void SetCurrentLanguage(QString curLan);

 private slots:
  void PushModelToMsgQueue(std::shared_ptr<TrayMsgModel> msgModel);
  void ShowNextMsg();
  void OnSetCurrentLanguage(QString curLan);
  void OnReceiveBoxMsg(int btnType, int msgType);

 private:
  QPointer<TrayMessageBox> box;
  QList<std::shared_ptr<TrayMsgModel>> waiting;
  korva::KoObjectPtr<korva::IKoModuleCallback> moduleCallback;
  std::string moduleName;
  QString currentLanguage;
};
