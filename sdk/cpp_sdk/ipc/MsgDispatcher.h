// The IPC server's bookkeeping: the connected clients with their streams,
// and which handler gets a received message.
//
// A message goes to the handler registered for its `msg_id`, else to the
// default handler, which is also told when clients connect and disconnect.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ipc/IpcClient.h"
#include "ipc/IpcMsgHandlerInterface.h"
#include "ipc/IpcMsgHandlerInterface2.h"
#include "korva_ipc.pb.h"

namespace korva {

class MsgDispatcher {
 public:
  // The process's dispatcher, used by its IPC server; made on first use and
  // released at exit.
  static const std::shared_ptr<MsgDispatcher>& GetInstance();

  // Hands `msg` to the handler of its `msg_id`, else to the default
  // handler; without either it is dropped with a warning. The handler's
  // `Push` runs under the handler lock, so dispatching is serialised.
  void DispatchMsg(const KorvaIPCModule::IPCMsg& msg);

  // Registers (or re-registers) the stream of `clientId`, then tells the
  // default handler that the client connected, from `peer`.
  void AddClient(const std::string& clientId, IpcServerStream* stream, const IpcPeer& peer = {});
  // Forgets `clientId` and tells the default handler that it disconnected,
  // whether or not it was registered.
  void RemoveClient(const std::string& clientId);
  bool HasClient(const std::string& clientId);
  // The writer towards `clientId`, or null (logged) when it is not
  // connected. Valid only while the server serves that stream.
  IpcServerStream* GetClientResponse(const std::string& clientId);
  // Whether `clientId` is connected; false (logged) when it is unknown.
  virtual bool GetClientState(const std::string& clientId);

  // Registration and start/stop run only while no stream is served.
  // Registering an empty handler removes the name's handler.
  void SetHandler(const std::string& msgId, std::shared_ptr<IpcMsgHandlerInterface> handler);
  void SetDefaultHandler(std::shared_ptr<IpcMsgHandlerInterface2> handler);
  // Starts the handlers of single names, then the default handler.
  void StartHandlers();
  // Stops the default handler, then the handlers of single names.
  void StopHandlers();

 private:
  std::unordered_map<std::string, std::shared_ptr<IpcClient>> mClients;
  std::mutex mClientsMutex;
  std::unordered_map<std::string, std::shared_ptr<IpcMsgHandlerInterface>> mHandlers;
  std::shared_ptr<IpcMsgHandlerInterface2> mDefaultHandler;
  std::mutex mHandlersMutex;
};

}  // namespace korva
