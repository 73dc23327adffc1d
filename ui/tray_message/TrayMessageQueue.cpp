#include "tray_message/TrayMessageQueue.h"

#include "korva/ui/utils/IMessageHandler.h"
#include "korva_ui.pb.h"
#include "tray_message/TrayMessageBox.h"

TrayMessageQueue::TrayMessageQueue(QObject* parent) : QObject(parent) {
  qRegisterMetaType<std::shared_ptr<TrayMsgModel>>("std::shared_ptr<TrayMsgModel>");
  qRegisterMetaType<QString>("QString");
  connect(this, &TrayMessageQueue::ShowNext, this, &TrayMessageQueue::ShowNextMsg);
  connect(this, &TrayMessageQueue::SendMsg, this, &TrayMessageQueue::PushModelToMsgQueue);
  connect(this, &TrayMessageQueue::SetCurrentLanguage, this,
          &TrayMessageQueue::OnSetCurrentLanguage);
}

TrayMessageQueue::~TrayMessageQueue() {
  // The box outlives no queue: its answers would have nowhere to go.
  delete box.data();
}

void TrayMessageQueue::SetModuleCallback(
    const korva::KoObjectPtr<korva::IKoModuleCallback>& callback, const std::string& name) {
  moduleCallback = callback;
  moduleName = name;
}

void TrayMessageQueue::PushModelToMsgQueue(std::shared_ptr<TrayMsgModel> msgModel) {
  waiting.append(std::move(msgModel));
  if (box.isNull() || box->isHidden()) emit ShowNext();
}

void TrayMessageQueue::ShowNextMsg() {
  if (waiting.isEmpty()) return;
  std::shared_ptr<TrayMsgModel> model = waiting.takeFirst();
  if (!box.isNull()) box->close();
  box = new TrayMessageBox(nullptr);
  connect(box, &QDialog::finished, this, &TrayMessageQueue::ShowNext);
  connect(box, &TrayMessageBox::SendResultSignal, this, &TrayMessageQueue::OnReceiveBoxMsg);
  box->SetMsgModel(model, currentLanguage);
  box->Show();
}

void TrayMessageQueue::OnSetCurrentLanguage(QString curLan) {
  currentLanguage = curLan;
  if (!box.isNull()) box->SetLanguage(curLan);
}

void TrayMessageQueue::OnReceiveBoxMsg(int btnType, int msgType) {
  KorvaUIPB::ModuleAlertRespMsg answer;
  answer.set_buttontype(btnType);
  answer.set_msgtype(msgType);
  korva::KoObjectPtr<korva::KoPayload> payload =
      MakeUIPayload("KORVA_UI_ALERT_RESPONSE_EVENT", answer.SerializeAsString());
  if (!payload || !moduleCallback) return;
  moduleCallback->PostEvent("", payload.Get());
}
