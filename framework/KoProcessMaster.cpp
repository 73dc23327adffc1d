#include "framework/KoProcessMaster.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "file/FileUtils.h"
#include "framework/ClientAdmission.h"
#include "framework/FrameworkMsgIds.h"
#include "framework/KoModuleLoader.h"
#include "framework/KorvaAddressIDParser.h"
#include "framework/KorvaMsgConverter.h"
#include "framework/PolicyManager.h"
#include "framework/PolicyParser.h"
#include "ipc/IpcGrpcClient.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"

namespace korva {

KoProcessMaster::KoProcessMaster(std::string framework_path, const IpcInfo& ipc)
    : conf_location_(ipc.conf_location),
      default_port_(static_cast<int32_t>(ipc.default_port)),
      port_range_(static_cast<int32_t>(ipc.default_port_range)),
      framework_path_(std::move(framework_path)),
      products_manager_(std::make_shared<ProductsManager>(framework_path_, /*only_enabled=*/true)) {}

std::string KoProcessMaster::IpcConfFolder() const {
  return FileUtils::JoinPath({framework_path_, conf_location_}, false, false);
}

KeyMaterialPaths KoProcessMaster::KeyMaterial() const {
  const std::string folder = IpcConfFolder();
  return {folder + FComponentPath, folder + SFactorPath, folder + TMaterialPath};
}

bool KoProcessMaster::Init() {
  if (!products_manager_ || !products_manager_->Init()) return false;
  std::shared_ptr<KoProcessMaster> self = weak_from_this().lock();
  if (!self) {
    KLOG_ERROR("KoProcessMaster must be owned by a shared pointer");
    return false;
  }
  // The routes are read only once the modules are loaded and the server runs.
  std::weak_ptr<KoProcessMaster> weak = self;
  authorization_ = std::make_shared<ClientAuthorization>(ClientAuthorization::Routes{
      [weak](const std::string& command) {
        std::shared_ptr<KoProcessMaster> master = weak.lock();
        return master && master->module_manager_
                   ? master->module_manager_->CommandDestination(command)
                   : std::string();
      },
      [weak](const std::string& event) {
        std::shared_ptr<KoProcessMaster> master = weak.lock();
        return master && master->module_manager_
                   ? master->module_manager_->EventDestinations(event)
                   : std::vector<std::string>();
      }});
  handler_ = std::make_shared<KoIpcMsgHandler>(self, authorization_);
  server_ = std::make_shared<IpcServer>(IpcConfFolder());
  module_manager_ = std::make_unique<KoModuleManager>(framework_path_, "", "", false);
  if (!handler_ || !server_ || !module_manager_) return false;
  // The IPC's keys are made while the modules load; Run's Start takes them.
  server_->PrepareKeyMaterial(KeyMaterial(), /*setFileMode=*/true);

  // Its result is not looked at: the master runs with the modules that did
  // load, and the module manager has logged why others did not.
  module_manager_->Init(self, std::make_unique<PolicyManager>(std::make_unique<PolicyParser>()),
                        std::make_unique<KoModuleLoader>());
  module_manager_->ApplyProductPolicies(products_manager_->GetProducts());
  const uint32_t own_uid = geteuid();
  server_->SetClientAdmission([own_uid](const std::string& client_id, const IpcPeer& peer) {
    return ClientAdmission::MayUse(client_id, peer, own_uid);
  });
  server_->SetOneShotClientPrefix(ClientAdmission::kLauncherPrefix);
  server_->RegisterDefaultHandle(handler_);
  return true;
}

void KoProcessMaster::Run() {
  if (!server_ || !module_manager_ || !products_manager_) return;
  server_->Start(KeyMaterial(), default_port_, port_range_, /*setFileMode=*/true);
  module_manager_->Start();
  products_manager_->LaunchProcesses();
}

void KoProcessMaster::ReceiveIpcMsg(KorvaIPCModule::IPCMsg& msg) {
  KLOG_INFO("KoProcessMaster received msg(%s) source(%s) target(%s) type(%d)",
            msg.msg_id().c_str(), msg.source().c_str(), msg.target().c_str(),
            static_cast<int>(msg.type()));
  if (msg.msg_id() == IpcGrpcClient::kHandshakeMsgId) {
    UpdateConnectedClients(msg.source());
    return;
  }
  // A process whose stream ended is told nothing more at stop; its record
  // stays. The event still goes to the modules that follow processes.
  if (msg.msg_id() == kProcessDisconnectedEvent && msg.content_size() > 0) {
    MarkClientDisconnected(msg.content(0));
  }

  // A parser of its own per call: two threads may be here at once.
  KorvaAddressIDParser target("");
  target.Parse(msg.target());
  if (!target.IsLocal()) {
    KLOG_INFO("Sending ipc msg(%s) source(%s) to target(%s)", msg.msg_id().c_str(),
              msg.source().c_str(), msg.target().c_str());
    if (authorization_) authorization_->NoteForwarded(msg);
    // A process that is not connected: the server logs the failed write.
    if (server_) server_->Send(target.GetProcessId(), msg);
    return;
  }
  // "." names the master process itself, and nothing is addressed to it.
  if (target.IsProcessOnly()) return;

  KoMsg ko_msg;
  if (!module_manager_ || !KorvaMsgConverter::OutOfProc2InProc(msg, ko_msg)) {
    KLOG_ERROR("Unable to convert ipc msg(%s) to ko message", msg.msg_id().c_str());
    return;
  }
  KLOG_INFO("KoProcessMaster converted ipc msg to ko message msg(%s), source(%s), target(%s), "
            "type(%d)",
            ko_msg.payload->GetMsgId(), ko_msg.source.c_str(), ko_msg.target.c_str(),
            ko_msg.type);
  module_manager_->PostKoMsg(ko_msg);
}

void KoProcessMaster::UpdateConnectedClients(const std::string& client_id) {
  KLOG_INFO("Client %s connected", client_id.c_str());
  std::lock_guard<std::mutex> lock(clients_mutex_);
  ClientInfo& client = clients_[client_id];
  client.client_id = client_id;
  client.connected = true;
}

void KoProcessMaster::MarkClientDisconnected(const std::string& client_id) {
  std::lock_guard<std::mutex> lock(clients_mutex_);
  const auto client = clients_.find(client_id);
  if (client != clients_.end()) client->second.connected = false;
}

void KoProcessMaster::Stop() {
  // No module sends any more while the clients are told to exit.
  if (module_manager_) module_manager_->Shutdown();

  std::vector<std::string> connected;
  {
    std::lock_guard<std::mutex> lock(clients_mutex_);
    for (const auto& [id, client] : clients_) {
      if (client.connected) connected.push_back(id);
    }
  }
  KorvaIPCModule::IPCMsg exit;
  exit.set_type(KorvaIPCModule::IPCMsg::EVENT);
  exit.set_msg_id(kExitCommand);
  if (server_) {
    server_->ExpectClientsToLeave();
    for (const std::string& id : connected) {
      exit.set_target(id + ".");
      server_->Send(id, exit);
    }
    // Also stops the handler: no message reaches the master afterwards.
    server_->Stop();
  }
  if (products_manager_) products_manager_->KillLaunchedProcesses();
}

}  // namespace korva
