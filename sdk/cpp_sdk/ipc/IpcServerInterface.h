// What a message handler may do with the IPC server: send to a connected
// client, with or without waiting for the answer.
#pragma once

#include <cstdint>
#include <string>

#include "korva_ipc.pb.h"

namespace korva {

class IpcServerInterface {
 public:
  // True when `msg` was written on the stream of `clientId`.
  virtual bool Send(const std::string& clientId, const KorvaIPCModule::IPCMsg& msg) = 0;
  // Writes `request` and waits up to `timeoutMs` for the message with the
  // same `uid`: 0 answered (`answer` filled), -1 not written or no longer
  // pending, 1 time-out, -2 answered while the server stops.
  virtual int32_t SyncSend(const std::string& clientId, const KorvaIPCModule::IPCMsg& request,
                           KorvaIPCModule::IPCMsg* answer, int32_t timeoutMs) = 0;

 protected:
  ~IpcServerInterface() = default;
};

}  // namespace korva
