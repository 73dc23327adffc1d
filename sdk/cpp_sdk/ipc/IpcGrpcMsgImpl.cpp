#include "ipc/IpcGrpcMsgImpl.h"

#include <utility>

namespace korva {

IpcGrpcMsgImpl::IpcGrpcMsgImpl(KorvaIPCModule::IPCMsg msg)
    : mMsg(std::make_shared<KorvaIPCModule::IPCMsg>(std::move(msg))) {}

int32_t IpcGrpcMsgImpl::GetType() const { return mMsg->type(); }

KorvaIPCModule::IPCMsg* IpcGrpcMsgImpl::GetMsg() const { return mMsg.get(); }

uint64_t IpcGrpcMsgImpl::GetByteSize() const { return mMsg->ByteSizeLong(); }

std::string IpcGrpcMsgImpl::GetUid() const { return mMsg->uid(); }

std::string IpcGrpcMsgImpl::GetSource() const { return mMsg->source(); }

std::string IpcGrpcMsgImpl::GetMsgId() const { return mMsg->msg_id(); }

}  // namespace korva
