#include "framework/KoIpcMsgHandler.h"

#include "framework/FrameworkMsgIds.h"
#include "framework/KorvaAddressIDParser.h"
#include "log/LogUtils.h"

namespace korva {

KoIpcMsgHandler::KoIpcMsgHandler(const std::shared_ptr<IpcClientReceiver>& master)
    : master_(master) {}

KoIpcMsgHandler::~KoIpcMsgHandler() { Stop(); }

void KoIpcMsgHandler::Push(const KorvaIPCModule::IPCMsg& msg) {
  if (OrdersAProcess(msg)) {
    KLOG_WARN("KoIpcMsgHandler: msg(%s) from %s to %s dropped: only the master orders processes",
              msg.msg_id().c_str(), msg.source().c_str(), msg.target().c_str());
    return;
  }
  queue_.Push(msg);
}

bool KoIpcMsgHandler::OrdersAProcess(const KorvaIPCModule::IPCMsg& msg) {
  if (msg.msg_id() == kExitCommand || msg.msg_id() == kProcessExitCommand) return true;
  KorvaAddressIDParser target("");
  target.Parse(msg.target());
  return target.IsProcessOnly();
}

void KoIpcMsgHandler::Start() {
  if (worker_.joinable()) return;
  worker_ = std::thread(&KoIpcMsgHandler::WorkerThread, this);
}

void KoIpcMsgHandler::Stop() {
  stopped_ = true;
  if (!worker_.joinable()) return;
  queue_.Stop();
  worker_.join();
}

void KoIpcMsgHandler::SetServer(std::shared_ptr<IpcServerInterface> /*server*/) {}

void KoIpcMsgHandler::OnClientConnected(const std::string& client_id) {
  Push(MakeFrameworkEvent(kProcessConnectedEvent, client_id));
}

void KoIpcMsgHandler::OnClientDisconnected(const std::string& client_id) {
  Push(MakeFrameworkEvent(kProcessDisconnectedEvent, client_id));
}

KorvaIPCModule::IPCMsg KoIpcMsgHandler::MakeFrameworkEvent(const std::string& name,
                                                           const std::string& text) {
  KorvaIPCModule::IPCMsg msg;
  msg.set_type(KorvaIPCModule::IPCMsg::EVENT);
  msg.set_msg_id(name);
  msg.add_content(text);
  return msg;
}

void KoIpcMsgHandler::WorkerThread() {
  while (!stopped_) {
    KorvaIPCModule::IPCMsg msg = queue_.Pop();
    if (stopped_) return;
    KLOG_INFO("KoIpcMsgHandler processing msg(%s)", msg.msg_id().c_str());
    if (std::shared_ptr<IpcClientReceiver> master = master_.lock()) master->ReceiveIpcMsg(msg);
  }
}

}  // namespace korva
