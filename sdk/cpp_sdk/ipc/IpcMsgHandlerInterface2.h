// A message handler that is also told when clients connect and disconnect;
// the kind of handler the dispatcher takes as its default.
#pragma once

#include <string>

#include "ipc/IpcMsgHandlerInterface.h"

namespace korva {

class IpcMsgHandlerInterface2 : public IpcMsgHandlerInterface {
 public:
  // Both run on the client's stream thread, after the client table was
  // updated and its lock released.
  virtual void OnClientConnected(const std::string& clientId) = 0;
  virtual void OnClientDisconnected(const std::string& clientId) = 0;

 protected:
  ~IpcMsgHandlerInterface2() = default;
};

}  // namespace korva
