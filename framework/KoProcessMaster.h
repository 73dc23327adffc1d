// The process object of the service role: the hub that every other process
// of the framework (products' slave processes, ui processes, the command
// launcher) connects to as an IPC client.
//
// It owns the IPC server with its handler (KoIpcMsgHandler), its module
// manager (the master's modules and those of the enabled products) and the
// products manager. ReceiveIpcMsg is the one switching point between
// processes: the handler's worker calls it with what processes send, the
// module manager with what master modules address to other processes. A
// target in another process goes unchanged to that process's stream (the
// process part of an address is the client id of its stream); the
// handshake only records its sender; anything else is posted to the module
// manager, which routes it by the policy. What a process sends is first
// judged by the client's class and user (ClientAuthorization, on the
// handler's worker): a refused message never gets here.
//
//   auto master = std::make_shared<KoProcessMaster>(folder, policy.GetIpcInfo());
//   if (master->Init()) master->Run();   // returns once everything runs
//   ...
//   master->Stop();                      // modules, clients, server, launched processes
//
// Always owned through a shared pointer: Init hands the handler and the
// module manager references to it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/ClientAuthorization.h"
#include "framework/FrameworkPolicy.h"
#include "framework/IpcClientReceiver.h"
#include "framework/KoIpcMsgHandler.h"
#include "framework/KoModuleManager.h"
#include "framework/ProductsManager.h"
#include "ipc/IpcServer.h"
#include "ipc/KeyMaterialPaths.h"
#include "korva_ipc.pb.h"

namespace korva {

class KoProcessMaster : public IpcClientReceiver,
                        public std::enable_shared_from_this<KoProcessMaster> {
 public:
  // `framework_path`: the executable's folder; `ipc`: the policy's ipc
  // section. Reads the products' settings.
  KoProcessMaster(std::string framework_path, const IpcInfo& ipc);
  ~KoProcessMaster() = default;
  KoProcessMaster(const KoProcessMaster&) = delete;
  KoProcessMaster& operator=(const KoProcessMaster&) = delete;

  // Reads the products' policies, makes the handler, the IPC server and the
  // module manager, loads the master's and the enabled products' modules and
  // registers the handler with the server. False when the products'
  // policies cannot be read, a part cannot be made, or the master is not
  // owned by a shared pointer. A failure inside the module manager's set-up
  // is its own to report.
  bool Init();
  // Starts the IPC server, then the modules, then the enabled products'
  // processes, and returns.
  void Run();
  // Shuts the module manager down (modules stopped, then unloaded), sends
  // KORVA_COMMAND_EXIT to every client still connected, stops the
  // server (and with it the handler) and ends the launched processes. Copes
  // with the parts a failed Init did not make.
  void Stop();

  // On the handler's worker and on the module manager's worker, possibly at
  // once.
  void ReceiveIpcMsg(KorvaIPCModule::IPCMsg& msg) override;
  // Records `client_id` as connected.
  void UpdateConnectedClients(const std::string& client_id);

 private:
  struct ClientInfo {
    std::string client_id;
    bool connected = false;
  };

  // <framework folder>/<conf_location>: where the server keeps
  // ipcportconf.ini and the key material.
  std::string IpcConfFolder() const;
  KeyMaterialPaths KeyMaterial() const;
  // A client whose stream ended keeps its record, marked not connected.
  void MarkClientDisconnected(const std::string& client_id);

  std::shared_ptr<IpcServer> server_;
  std::shared_ptr<ClientAuthorization> authorization_;
  std::shared_ptr<KoIpcMsgHandler> handler_;
  const std::string conf_location_;
  const int32_t default_port_;
  const int32_t port_range_;
  const std::string framework_path_;
  std::unique_ptr<KoModuleManager> module_manager_;
  std::shared_ptr<ProductsManager> products_manager_;
  // Only grows: a client that leaves keeps its record, not connected.
  std::map<std::string, ClientInfo> clients_;
  std::mutex clients_mutex_;
};

}  // namespace korva
