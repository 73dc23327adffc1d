// What an IpcServerSession tells the server about its stream.
#pragma once

#include <memory>

#include "korva_ipc.pb.h"

namespace korva {

class IpcServerSession;

class IpcServerOwner {
 public:
  // The first message of the stream: true when the stream is registered
  // (the message then goes to OnMessage), false to refuse the stream.
  virtual bool OnFirstMessage(const std::shared_ptr<IpcServerSession>& session,
                              const KorvaIPCModule::IPCMsg& msg) = 0;
  // Every message of a registered stream, the first included; `msg` may be
  // moved from.
  virtual void OnMessage(IpcServerSession& session, KorvaIPCModule::IPCMsg& msg) = 0;
  // The read side has ended on a registered stream; no message is queued
  // after this. Runs before the stream is finished.
  virtual void OnEnded(const std::shared_ptr<IpcServerSession>& session) = 0;

 protected:
  ~IpcServerOwner() = default;
};

}  // namespace korva
