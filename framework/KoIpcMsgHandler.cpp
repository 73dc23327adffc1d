#include "framework/KoIpcMsgHandler.h"

#include <utility>

#include "framework/FrameworkMsgIds.h"
#include "framework/KorvaAddressIDParser.h"
#include "log/LogUtils.h"

namespace korva {

KoIpcMsgHandler::KoIpcMsgHandler(const std::shared_ptr<IpcClientReceiver>& master,
                                 std::shared_ptr<ClientAuthorization> authorization)
    : master_(master), authorization_(std::move(authorization)) {}

KoIpcMsgHandler::~KoIpcMsgHandler() { Stop(); }

void KoIpcMsgHandler::Push(const KorvaIPCModule::IPCMsg& msg) {
  if (OrdersAProcess(msg)) {
    KLOG_WARN("KoIpcMsgHandler: msg(%s) from %s to %s dropped: only the master orders processes",
              msg.msg_id().c_str(), msg.source().c_str(), msg.target().c_str());
    return;
  }
  Arrival arrival;
  arrival.msg = msg;
  queue_.Push(std::move(arrival));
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
  OnClientConnected(client_id, IpcPeer());
}

void KoIpcMsgHandler::OnClientConnected(const std::string& client_id, const IpcPeer& peer) {
  Arrival arrival;
  arrival.kind = Arrival::Kind::kConnected;
  arrival.msg = MakeFrameworkEvent(kProcessConnectedEvent, client_id);
  arrival.client_id = client_id;
  // Before any message of the client can be queued; a full queue that drops
  // the event cannot leave the client unknown.
  if (authorization_) authorization_->Admit(client_id, peer.uid);
  queue_.Push(std::move(arrival));
}

void KoIpcMsgHandler::OnClientDisconnected(const std::string& client_id) {
  Arrival arrival;
  arrival.kind = Arrival::Kind::kDisconnected;
  arrival.msg = MakeFrameworkEvent(kProcessDisconnectedEvent, client_id);
  arrival.client_id = client_id;
  // The id is not free before this returns: the record is the leaving
  // client's.
  if (authorization_) arrival.generation = authorization_->GenerationOf(client_id);
  queue_.Push(std::move(arrival));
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
    Arrival arrival = queue_.Pop();
    if (stopped_) return;
    Hand(arrival);
  }
}

void KoIpcMsgHandler::Hand(Arrival& arrival) {
  KLOG_INFO("KoIpcMsgHandler processing msg(%s)", arrival.msg.msg_id().c_str());
  if (authorization_ && arrival.kind == Arrival::Kind::kMessage &&
      !authorization_->Allows(arrival.msg)) {
    return;
  }
  if (std::shared_ptr<IpcClientReceiver> master = master_.lock()) master->ReceiveIpcMsg(arrival.msg);
  if (authorization_ && arrival.kind == Arrival::Kind::kDisconnected) {
    // The client's messages queued before its disconnect were judged as its.
    authorization_->Forget(arrival.client_id, arrival.generation);
  }
}

}  // namespace korva
