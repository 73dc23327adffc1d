// A stand-in for the master process in IPC tests: what the master's IPC
// handler (KoIpcMsgHandler) hands over goes to a function.
//
//   master_ = std::make_shared<IpcReceiverFunction>([](const IPCMsg& msg) {...});
//   server_->RegisterDefaultHandle(std::make_shared<korva::KoIpcMsgHandler>(master_));
#pragma once

#include <functional>
#include <utility>

#include "framework/IpcClientReceiver.h"
#include "korva_ipc.pb.h"

class IpcReceiverFunction final : public korva::IpcClientReceiver {
 public:
  using Handle = std::function<void(const KorvaIPCModule::IPCMsg&)>;

  explicit IpcReceiverFunction(Handle handle) : handle_(std::move(handle)) {}
  ~IpcReceiverFunction() = default;

  void ReceiveIpcMsg(KorvaIPCModule::IPCMsg& msg) override { handle_(msg); }

 private:
  Handle handle_;
};
