// Who gets the ordinary messages that an IPC client reads: the process
// objects of the slave, ui and cmd processes.
#pragma once

#include <memory>

#include "ipc/GrpcMsgInterface.h"

namespace korva {

class GrpcClientReceiver {
 public:
  // Runs on the client's receive thread: a receiver copies or queues the
  // message and returns at once, since nothing is read while it runs. It
  // must not make a synchronous send, whose answer that thread would read.
  virtual void OnGrpcMessage(std::shared_ptr<GrpcMsgInterface> msg) = 0;

 protected:
  // Receivers live in shared pointers made from their concrete type.
  ~GrpcClientReceiver() = default;
};

}  // namespace korva
