#include "ipc/MsgDispatcher.h"

#include "log/LogUtils.h"

namespace korva {

const std::shared_ptr<MsgDispatcher>& MsgDispatcher::GetInstance() {
  static const std::shared_ptr<MsgDispatcher> instance = std::make_shared<MsgDispatcher>();
  return instance;
}

void MsgDispatcher::DispatchMsg(const KorvaIPCModule::IPCMsg& msg) {
  std::lock_guard<std::mutex> lock(mHandlersMutex);
  IpcMsgHandlerInterface* handler = mDefaultHandler.get();
  auto it = mHandlers.find(msg.msg_id());
  if (it != mHandlers.end()) handler = it->second.get();
  if (handler == nullptr) {
    KLOG_WARN("Dispatch msg failed cannot find handler. src module(%s), msg id(%s)",
              msg.source().c_str(), msg.msg_id().c_str());
    return;
  }
  handler->Push(msg);
  KLOG_INFO("Dispatch msg successfully. src module(%s), msg id(%s),msg type(%d)",
            msg.source().c_str(), msg.msg_id().c_str(), static_cast<int>(msg.type()));
}

void MsgDispatcher::AddClient(const std::string& clientId, IpcServerStream* stream,
                              const IpcPeer& peer) {
  {
    std::lock_guard<std::mutex> lock(mClientsMutex);
    std::shared_ptr<IpcClient>& client = mClients[clientId];
    if (!client) client = std::make_shared<IpcClient>();
    client->connected = true;
    client->response = stream;
  }
  if (mDefaultHandler) mDefaultHandler->OnClientConnected(clientId, peer);
}

void MsgDispatcher::RemoveClient(const std::string& clientId) {
  {
    std::lock_guard<std::mutex> lock(mClientsMutex);
    mClients.erase(clientId);
  }
  if (mDefaultHandler) mDefaultHandler->OnClientDisconnected(clientId);
}

bool MsgDispatcher::HasClient(const std::string& clientId) {
  std::lock_guard<std::mutex> lock(mClientsMutex);
  return mClients.find(clientId) != mClients.end();
}

IpcServerStream* MsgDispatcher::GetClientResponse(const std::string& clientId) {
  std::lock_guard<std::mutex> lock(mClientsMutex);
  auto it = mClients.find(clientId);
  if (it == mClients.end()) {
    KLOG_ERROR("Cannot find client(%s)", clientId.c_str());
    return nullptr;
  }
  if (!it->second->connected) {
    KLOG_ERROR("Get client(%s) response failed.", clientId.c_str());
    return nullptr;
  }
  return it->second->response;
}

bool MsgDispatcher::GetClientState(const std::string& clientId) {
  std::lock_guard<std::mutex> lock(mClientsMutex);
  auto it = mClients.find(clientId);
  if (it == mClients.end()) {
    KLOG_ERROR("Cannot find client(%s)", clientId.c_str());
    return false;
  }
  return it->second->connected;
}

void MsgDispatcher::SetHandler(const std::string& msgId,
                               std::shared_ptr<IpcMsgHandlerInterface> handler) {
  std::lock_guard<std::mutex> lock(mHandlersMutex);
  if (handler) {
    mHandlers[msgId] = std::move(handler);
  } else {
    mHandlers.erase(msgId);  // an empty handler must never be dispatched to
  }
}

void MsgDispatcher::SetDefaultHandler(std::shared_ptr<IpcMsgHandlerInterface2> handler) {
  mDefaultHandler = std::move(handler);
}

void MsgDispatcher::StartHandlers() {
  for (auto& [msgId, handler] : mHandlers) handler->Start();
  if (mDefaultHandler) mDefaultHandler->Start();
}

void MsgDispatcher::StopHandlers() {
  if (mDefaultHandler) mDefaultHandler->Stop();
  for (auto& [msgId, handler] : mHandlers) handler->Stop();
}

}  // namespace korva
