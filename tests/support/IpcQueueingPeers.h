// The two ends that IPC tests plug into the server and the client, built as
// the framework's process objects do it: what arrives on a stream's reading
// thread is only copied into a bounded queue (BlockingQueue drops the
// oldest when full), and a worker thread of their own hands each message to
// the test's `handle` function.
//
//   QueueingServerHandler  the master's default handler: every message, and
//                          the events "FRAMEWORK_EVT_PROCESS_CONNECTED" and
//                          "FRAMEWORK_EVT_PROCESS_DISCONNECTED" with the
//                          client id as content
//   QueueingReceiver       what a slave process registers with its client
//
// Include only from programs that link korva_sdk.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "ipc/GrpcClientReceiver.h"
#include "ipc/IpcMsgHandlerInterface2.h"
#include "korva/sdk/base/BlockingQueue.h"
#include "korva_ipc.pb.h"

namespace korva {

inline constexpr char kProcessConnectedEvent[] = "FRAMEWORK_EVT_PROCESS_CONNECTED";
inline constexpr char kProcessDisconnectedEvent[] = "FRAMEWORK_EVT_PROCESS_DISCONNECTED";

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

class QueueingServerHandler final : public IpcMsgHandlerInterface2 {
 public:
  // `server` is the server the handler was registered with, or null.
  using Handle = std::function<void(const KorvaIPCModule::IPCMsg& msg,
                                    const std::shared_ptr<IpcServerInterface>& server)>;

  explicit QueueingServerHandler(Handle handle)
      : worker_([this, handle = std::move(handle)](const KorvaIPCModule::IPCMsg& msg) {
          handle(msg, server_.lock());
        }) {}
  ~QueueingServerHandler() = default;

  void Push(const KorvaIPCModule::IPCMsg& msg) override { worker_.Queue(msg); }
  void Start() override { worker_.StartWorker(); }
  void Stop() override { worker_.StopWorker(); }
  // Held weakly: the dispatcher keeps its handler for the process's life.
  void SetServer(std::shared_ptr<IpcServerInterface> server) override { server_ = server; }
  void OnClientConnected(const std::string& clientId) override {
    worker_.Queue(Event(kProcessConnectedEvent, clientId));
  }
  void OnClientDisconnected(const std::string& clientId) override {
    worker_.Queue(Event(kProcessDisconnectedEvent, clientId));
  }

 private:
  static KorvaIPCModule::IPCMsg Event(const std::string& name, const std::string& clientId) {
    KorvaIPCModule::IPCMsg msg;
    msg.set_type(KorvaIPCModule::IPCMsg::EVENT);
    msg.set_msg_id(name);
    msg.add_content(clientId);
    return msg;
  }

  std::weak_ptr<IpcServerInterface> server_;
  IpcMsgWorker worker_;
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
