// A message handler that is also told when clients connect and disconnect;
// the kind of handler the dispatcher takes as its default.
#pragma once

#include <string>

#include "ipc/IpcMsgHandlerInterface.h"
#include "ipc/IpcPeer.h"

namespace korva {

class IpcMsgHandlerInterface2 : public IpcMsgHandlerInterface {
 public:
  // Both run on the client's stream thread, after the client table was
  // updated and its lock released.
  virtual void OnClientConnected(const std::string& clientId) = 0;
  // The connect with the peer the server admitted; a handler that does not
  // look at the peer takes the first form.
  virtual void OnClientConnected(const std::string& clientId, const IpcPeer& /*peer*/) {
    OnClientConnected(clientId);
  }
  virtual void OnClientDisconnected(const std::string& clientId) = 0;

 protected:
  ~IpcMsgHandlerInterface2() = default;
};

}  // namespace korva
