// A receiver of the messages that the IPC server reads from its clients.
#pragma once

#include <memory>

#include "ipc/IpcServerInterface.h"
#include "korva_ipc.pb.h"

namespace korva {

class IpcMsgHandlerInterface {
 public:
  // Takes a copy of `msg` and returns at once. Runs on the reading thread of
  // a client stream while the dispatcher holds its handler lock: it must
  // neither block nor register handlers. A handler whose answer needs no
  // waiting may Send it from here (Send never blocks): the answer then
  // leaves on the thread that read the request.
  virtual void Push(const KorvaIPCModule::IPCMsg& msg) = 0;
  // Starts what processes the pushed messages; called once, before the
  // server accepts streams.
  virtual void Start() = 0;
  // Stops and joins what `Start` began; called after every stream ended.
  virtual void Stop() = 0;
  // The server's sending side, given when the handler is registered.
  virtual void SetServer(std::shared_ptr<IpcServerInterface> server) = 0;

 protected:
  // Handlers live in shared pointers made from their concrete type.
  ~IpcMsgHandlerInterface() = default;
};

}  // namespace korva
