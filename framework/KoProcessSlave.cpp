#include "framework/KoProcessSlave.h"

#include <utility>

#include "file/FileUtils.h"
#include "framework/FrameworkMsgIds.h"
#include "framework/KoModuleLoader.h"
#include "framework/KorvaMsgConverter.h"
#include "framework/PolicyManager.h"
#include "framework/PolicyParser.h"
#include "framework/ProductsManager.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"

namespace korva {

namespace {

// The client's pacing: 1000 ms between send attempts, 3 retries, 2000 ms
// more after a failed reconnection.
constexpr int32_t kRetryIntervalMs = 1000;
constexpr int32_t kRetryCount = 3;
constexpr int32_t kReconnectIntervalMs = 2000;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

KoProcessSlave::KoProcessSlave(std::string framework_path, std::string product_id,
                               std::string process_id, bool ui)
    : framework_path_(std::move(framework_path)),
      product_id_(std::move(product_id)),
      process_id_(std::move(process_id)),
      ui_(ui) {}

std::string KoProcessSlave::IpcConfFolder() const {
  return FileUtils::JoinPath({framework_path_, conf_location_}, false, false);
}

bool KoProcessSlave::Init(const FrameworkPolicy& policy) {
  std::shared_ptr<KoProcessSlave> self = weak_from_this().lock();
  if (!self) {
    KLOG_ERROR("KoProcessSlave must be owned by a shared pointer");
    return false;
  }
  if (ui_) {
    module_manager_ = std::make_unique<KoModuleManager>(framework_path_, process_id_, "", true);
  } else {
    ProductInfo product;
    product.id = product_id_;
    module_manager_ = std::make_unique<KoModuleManager>(
        ProductsManager::GetProductPath(framework_path_, product), process_id_, product_id_,
        false);
  }
  conf_location_ = policy.GetIpcInfo().conf_location;
  client_ = std::make_unique<IpcGrpcClient>(IpcConfFolder(), kRetryIntervalMs, kRetryCount,
                                            kReconnectIntervalMs);
  address_parser_ = std::make_unique<KorvaAddressIDParser>(process_id_);
  if (!module_manager_ || !client_ || !address_parser_) return false;

  // Its result is not looked at: the process runs with the modules that did
  // load, and the module manager has logged why others did not.
  module_manager_->Init(self, std::make_unique<PolicyManager>(std::make_unique<PolicyParser>()),
                        std::make_unique<KoModuleLoader>());
  if (ui_) {
    // The ui process's module manager read the framework's policy.json
    // itself and applied its routing already; merging it again would double
    // every event list and bring back the ids of renamed modules.
    ProductsManager products(framework_path_, /*only_enabled=*/false);
    if (products.Init()) module_manager_->ApplyProductPolicies(products.GetProducts());
  } else {
    module_manager_->LoadRoutingTable(policy);
  }
  client_->AddReceiver(self);
  return true;
}

void KoProcessSlave::Run() {
  if (!worker_.joinable()) worker_ = std::thread(&KoProcessSlave::WorkerThread, this);
  client_->SetClientId(process_id_);
  const std::string folder = IpcConfFolder();
  // Whether the first connection succeeds is not looked at: the client's
  // receive thread keeps reconnecting.
  client_->Start({folder + FComponentPath, folder + SFactorPath, folder + TMaterialPath});
  module_manager_->Start();

  WaitForShutdown();

  client_->Stop();
  module_manager_->Shutdown();
  if (worker_.joinable()) {
    queue_.Stop();
    worker_.join();
  }
}

void KoProcessSlave::WaitForShutdown() {
  KLOG_INFO("Korva slave process waiting for shut down signal");
  shutdown_event_.Wait(EventHandle::kInfinite);
}

void KoProcessSlave::Shutdown() {
  KLOG_INFO("Korva slave process shutting down");
  shutting_down_ = true;
  shutdown_event_.Set();
}

void KoProcessSlave::ReceiveIpcMsg(KorvaIPCModule::IPCMsg& msg) {
  if (!shutting_down_) queue_.Push(msg);
}

void KoProcessSlave::OnGrpcMessage(std::shared_ptr<GrpcMsgInterface> msg) {
  if (!msg || msg->GetMsg() == nullptr) return;
  KorvaIPCModule::IPCMsg copy = *msg->GetMsg();
  msg.reset();
  // Told on the receive thread itself, before it reads again: the master
  // closes the stream once it has sent the exit.
  if (copy.msg_id() == kExitCommand && client_) client_->ExpectStop();
  ReceiveIpcMsg(copy);
}

void KoProcessSlave::WorkerThread() {
  for (;;) {
    // A stopped queue answers an empty message at once.
    const KorvaIPCModule::IPCMsg msg = queue_.Pop();
    if (shutting_down_) return;
    ProcessJob(msg);
  }
}

void KoProcessSlave::ProcessJob(const KorvaIPCModule::IPCMsg& msg) {
  KLOG_INFO("KoProcessSlave process msg(%s) source(%s) target(%s) type(%d)",
            msg.msg_id().c_str(), msg.source().c_str(), msg.target().c_str(),
            static_cast<int>(msg.type()));
  address_parser_->Parse(msg.target());
  if (!address_parser_->IsLocal()) {
    // Another process, the master's modules, or no target: the master
    // forwards or routes it.
    if (!client_->SendIpcMsg(msg, /*retry=*/true)) KLOG_ERROR("Send ipc msg failed");
    return;
  }
  if (address_parser_->IsProcessOnly()) {
    ProcessProcessMsg(msg);
    return;
  }
  KoMsg ko_msg;
  if (!module_manager_ || !KorvaMsgConverter::OutOfProc2InProc(msg, ko_msg)) {
    KLOG_ERROR("Unable to convert ipc msg(%s) to ko message", msg.msg_id().c_str());
    return;
  }
  KLOG_INFO("KoProcessSlave converted ipc msg to ko message msg(%s), source(%s), target(%s), "
            "type(%d),uuid(%s)",
            OrEmpty(ko_msg.payload->GetMsgId()), ko_msg.source.c_str(), ko_msg.target.c_str(),
            ko_msg.type, OrEmpty(ko_msg.payload->GetUuid()));
  module_manager_->PostKoMsg(ko_msg);
}

void KoProcessSlave::ProcessProcessMsg(const KorvaIPCModule::IPCMsg& msg) {
  if (msg.msg_id() == kExitCommand) Shutdown();
}

}  // namespace korva
