// The process object of a product's slave process (role word "process") and
// of the ui process (role word "ui"): the modules of its process in one
// module manager, and one IPC client connected to the master.
//
// One worker runs over one queue of IPCMsg. What the master sends and what
// the process's own modules address to other processes both go into the
// queue; the worker sends a message for another process (or for the
// master's modules, or without a target) on to the master, hands a message
// for one of its modules to the module manager, and ends the process on
// KORVA_COMMAND_EXIT addressed to the process as a whole ("<process id>.").
//
//   auto slave = std::make_shared<KoProcessSlave>(folder, product, pid, ui);
//   if (slave->Init(policy)) slave->Run();  // returns after Shutdown
//
// Always owned by a shared pointer: Init hands the module manager and the
// IPC client references to it. The process id is also the IPC client id and
// the process part of its modules' addresses.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "file/EventHandle.h"
#include "framework/FrameworkPolicy.h"
#include "framework/IpcClientReceiver.h"
#include "framework/KoModuleManager.h"
#include "framework/KorvaAddressIDParser.h"
#include "ipc/GrpcClientReceiver.h"
#include "ipc/IpcGrpcClient.h"
#include "korva/sdk/base/BlockingQueue.h"
#include "korva_ipc.pb.h"

namespace korva {

class KoProcessSlave : public GrpcClientReceiver,
                       public IpcClientReceiver,
                       public std::enable_shared_from_this<KoProcessSlave> {
 public:
  // `product_id` is empty in the ui role (`ui`).
  KoProcessSlave(std::string framework_path, std::string product_id, std::string process_id,
                 bool ui);
  ~KoProcessSlave() = default;
  KoProcessSlave(const KoProcessSlave&) = delete;
  KoProcessSlave& operator=(const KoProcessSlave&) = delete;

  // Makes the module manager (which loads and initialises the process's
  // modules), the IPC client and the address parser. False only when one of
  // them could not be made or the slave is not owned by a shared pointer;
  // a module that failed to load is the module manager's to report.
  bool Init(const FrameworkPolicy& policy);
  // Starts the worker, connects to the master, starts the modules and waits
  // for Shutdown; then stops the IPC client, the modules (Stop, Unload) and
  // the worker, in this order.
  void Run();
  // Ends Run: every message from now on is dropped. Any thread.
  void Shutdown();

  // Queues a copy of `msg` unless shutting down; from the module manager's
  // worker (messages of local modules for other processes) and the IPC
  // client's receive thread.
  void ReceiveIpcMsg(KorvaIPCModule::IPCMsg& msg) override;
  void OnGrpcMessage(std::shared_ptr<GrpcMsgInterface> msg) override;

  const std::string& process_id() const { return process_id_; }
  // The module manager once Init has made it; for callers that act as one
  // of the process's modules (benchmarks).
  KoModuleManager* module_manager() const { return module_manager_.get(); }

 private:
  void WaitForShutdown();
  void WorkerThread();
  void ProcessJob(const KorvaIPCModule::IPCMsg& msg);
  // A message addressed to the process as a whole.
  void ProcessProcessMsg(const KorvaIPCModule::IPCMsg& msg);
  // <framework folder>/<conf_location>: where the master keeps
  // ipcportconf.ini and the key material.
  std::string IpcConfFolder() const;

  std::unique_ptr<IpcGrpcClient> client_;
  const std::string framework_path_;
  const std::string product_id_;
  const std::string process_id_;
  std::string conf_location_;
  std::unique_ptr<KoModuleManager> module_manager_;
  // Used by the worker alone.
  std::unique_ptr<KorvaAddressIDParser> address_parser_;
  EventHandle shutdown_event_{/*auto_reset=*/true};
  std::atomic<bool> shutting_down_{false};
  std::thread worker_;
  BlockingQueue<KorvaIPCModule::IPCMsg> queue_;
  const bool ui_;
};

}  // namespace korva
