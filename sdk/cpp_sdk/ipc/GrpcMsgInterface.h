// A read-only view of one IPC message, shared by pointer between the
// threads and components that handle it, so a received message is copied
// once, not at every hand-over.
#pragma once

#include <cstdint>
#include <string>

#include "korva_ipc.pb.h"

namespace korva {

class GrpcMsgInterface {
 public:
  // The message's `type` (0 none, 1 policy, 2 command, 3 event).
  virtual int32_t GetType() const = 0;
  // The held message, owned by the wrapper. Changes made through it are
  // seen by every holder of the wrapper.
  virtual KorvaIPCModule::IPCMsg* GetMsg() const = 0;
  // Serialized size of the whole message in bytes.
  virtual uint64_t GetByteSize() const = 0;
  // Id of a synchronous request; empty for asynchronous messages.
  virtual std::string GetUid() const = 0;
  virtual std::string GetSource() const { return std::string(); }
  virtual std::string GetMsgId() const { return std::string(); }

 protected:
  // Wrappers live in shared pointers made from their concrete type, which
  // destroy them as that type; nobody deletes through this interface.
  ~GrpcMsgInterface() = default;
};

}  // namespace korva
