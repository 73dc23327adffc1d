// What the process objects (master, slave, command launcher) offer the
// parts they own: a message for another process, or for the process object
// itself, is handed over here.
//
// The owners hold their process object through a weak reference; it is
// never deleted through this interface.
#pragma once

#include "korva_ipc.pb.h"

namespace korva {

class IpcClientReceiver {
 public:
  virtual void ReceiveIpcMsg(KorvaIPCModule::IPCMsg& msg) = 0;

 protected:
  ~IpcClientReceiver() = default;
};

}  // namespace korva
