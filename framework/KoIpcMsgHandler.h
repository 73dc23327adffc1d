// The master's receiver of everything that arrives on the IPC server. The
// server's stream threads only copy a message into the handler's queue (at
// most 10000 waiting; the oldest are dropped beyond that); the handler's one
// worker hands the messages, in arrival order and one at a time, to the
// master's ReceiveIpcMsg. A process that connects or whose stream ends is
// queued as the event FRAMEWORK_EVT_PROCESS_CONNECTED or
// FRAMEWORK_EVT_PROCESS_DISCONNECTED (empty target, content: the client id).
// With a ClientAuthorization, a connecting client is admitted there (with
// the peer's user) before any of its messages is queued, and forgotten once
// the worker has handed on its disconnect; the worker hands on only the
// clients' messages it allows.
//
// Owned through shared pointers (the master's and the server dispatcher's);
// the master is held weakly. The IPC server's Start starts the worker and
// its Stop stops it; messages still queued then are never handed over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "framework/ClientAuthorization.h"
#include "framework/IpcClientReceiver.h"
#include "ipc/IpcMsgHandlerInterface2.h"
#include "korva/sdk/base/BlockingQueue.h"
#include "korva_ipc.pb.h"

namespace korva {

class KoIpcMsgHandler final : public IpcMsgHandlerInterface2 {
 public:
  // Without `authorization` every message goes on.
  explicit KoIpcMsgHandler(const std::shared_ptr<IpcClientReceiver>& master,
                           std::shared_ptr<ClientAuthorization> authorization = nullptr);
  // Stops the worker when its owner has not.
  ~KoIpcMsgHandler();
  KoIpcMsgHandler(const KoIpcMsgHandler&) = delete;
  KoIpcMsgHandler& operator=(const KoIpcMsgHandler&) = delete;

  // Queues a copy of `msg`, unless it orders a process; also after Stop (it
  // is then never handed over).
  void Push(const KorvaIPCModule::IPCMsg& msg) override;
  // Starts the worker once; a second call does nothing.
  void Start() override;
  // Stops and joins the worker.
  void Stop() override;
  // The handler sends nothing itself: the server is not kept.
  void SetServer(std::shared_ptr<IpcServerInterface> server) override;
  void OnClientConnected(const std::string& client_id) override;
  void OnClientConnected(const std::string& client_id, const IpcPeer& peer) override;
  void OnClientDisconnected(const std::string& client_id) override;

  // An EVENT `name` with an empty target and `text` as its one content
  // element.
  static KorvaIPCModule::IPCMsg MakeFrameworkEvent(const std::string& name,
                                                   const std::string& text);

 private:
  // A client's message, or the connect or disconnect of `client_id`.
  struct Arrival {
    enum class Kind { kMessage, kConnected, kDisconnected };
    Kind kind = Kind::kMessage;
    KorvaIPCModule::IPCMsg msg;
    std::string client_id;
    uint64_t generation = 0;
  };

  void WorkerThread();
  void Hand(Arrival& arrival);
  static bool OrdersAProcess(const KorvaIPCModule::IPCMsg& msg);

  std::weak_ptr<IpcClientReceiver> master_;
  const std::shared_ptr<ClientAuthorization> authorization_;
  std::thread worker_;
  BlockingQueue<Arrival> queue_;
  std::atomic<bool> stopped_{false};
};

}  // namespace korva
