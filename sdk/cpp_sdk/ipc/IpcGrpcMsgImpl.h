// The wrapper of an IPCMsg: holds its own copy of the message. Made with
// std::make_shared and handed on as std::shared_ptr<GrpcMsgInterface>.
#pragma once

#include <memory>

#include "ipc/GrpcMsgInterface.h"

namespace korva {

class IpcGrpcMsgImpl final : public GrpcMsgInterface {
 public:
  // Holds its own copy of `msg` (moved in when the caller hands it over):
  // later changes to the caller's message do not reach the wrapper. A
  // default-constructed IPCMsg gives an empty wrapper, the answer slot of a
  // synchronous send.
  explicit IpcGrpcMsgImpl(KorvaIPCModule::IPCMsg msg);
  ~IpcGrpcMsgImpl() = default;

  int32_t GetType() const override;
  KorvaIPCModule::IPCMsg* GetMsg() const override;
  uint64_t GetByteSize() const override;
  std::string GetUid() const override;
  std::string GetSource() const override;
  std::string GetMsgId() const override;

 private:
  std::shared_ptr<KorvaIPCModule::IPCMsg> mMsg;
};

}  // namespace korva
