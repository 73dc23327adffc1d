// What IPC tests plug into an IPC client, built as the framework's slave
// process does it: what arrives on the client's reading thread is only
// copied into a bounded queue (BlockingQueue drops the oldest when full),
// and a worker thread of its own hands each message to the test's `handle`
// function. (The server end is the master's own KoIpcMsgHandler with an
// IpcReceiverFunction.)
//
// Include only from programs that link korva_sdk.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "ipc/GrpcClientReceiver.h"
#include "korva/sdk/base/BlockingQueue.h"
#include "korva_ipc.pb.h"

namespace korva {

// A worker thread over a BlockingQueue of IPCMsg.
class IpcMsgWorker {
 public:
  using Handle = std::function<void(const KorvaIPCModule::IPCMsg&)>;

  explicit IpcMsgWorker(Handle handle) : handle_(std::move(handle)) {}
  ~IpcMsgWorker() { StopWorker(); }
  IpcMsgWorker(const IpcMsgWorker&) = delete;
  IpcMsgWorker& operator=(const IpcMsgWorker&) = delete;

  void Queue(const KorvaIPCModule::IPCMsg& msg) { queue_.Push(msg); }
  void StartWorker() {
    if (worker_.joinable()) return;
    worker_ = std::thread([this] {
      while (true) {
        KorvaIPCModule::IPCMsg msg = queue_.Pop();
        if (stopped_) return;
        handle_(msg);
      }
    });
  }
  void StopWorker() {
    stopped_ = true;
    queue_.Stop();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }

 private:
  Handle handle_;
  BlockingQueue<KorvaIPCModule::IPCMsg> queue_;
  std::atomic<bool> stopped_{false};
  std::thread worker_;
};

class QueueingReceiver final : public GrpcClientReceiver {
 public:
  explicit QueueingReceiver(IpcMsgWorker::Handle handle) : worker_(std::move(handle)) {
    worker_.StartWorker();
  }
  ~QueueingReceiver() = default;

  void OnGrpcMessage(std::shared_ptr<GrpcMsgInterface> msg) override {
    worker_.Queue(*msg->GetMsg());
  }
  void Stop() { worker_.StopWorker(); }

 private:
  IpcMsgWorker worker_;
};

}  // namespace korva
