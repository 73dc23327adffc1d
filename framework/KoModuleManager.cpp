// Set-up, module loading, start and stop of the module manager.
#include "framework/KoModuleManager.h"

#include <json/json.h>

#include <utility>

#include "file/FileUtils.h"
#include "framework/PolicyDocument.h"
#include "framework/ProductsManager.h"
#include "framework/SafeIdentifier.h"
#include "log/LogUtils.h"

namespace korva {

namespace {

constexpr char kPolicyFile[] = "policy.json";

// An empty id is allowed (the master has no process id, and most processes
// belong to no product); any other must be a safe identifier.
bool IsUsableOptionalId(const std::string& id) { return id.empty() || IsSafeIdentifier(id); }

}  // namespace

KoModuleManager::KoModuleManager(std::string base_path, std::string process_id,
                                 std::string product_id, bool ui)
    : base_path_(std::move(base_path)),
      process_id_(std::move(process_id)),
      product_id_(std::move(product_id)),
      ui_(ui) {}

KoModuleManager::~KoModuleManager() {
  Shutdown();
  // In id order, as they were started; the libraries go later, with the
  // loader.
  for (auto& [id, module] : modules_) module = KoObjectPtr<IKoModule>();
  modules_.clear();
}

bool KoModuleManager::Init(std::weak_ptr<IpcClientReceiver> owner,
                           std::unique_ptr<PolicyManager> policy_manager,
                           std::unique_ptr<IKoModuleLoader> loader) {
  setup_id_ = std::this_thread::get_id();
  owner_ = std::move(owner);
  policy_manager_ = std::move(policy_manager);
  loader_ = std::move(loader);
  address_parser_ = std::make_shared<KorvaAddressIDParser>(process_id_);
  if (owner_.expired() || !policy_manager_ || !loader_ || !address_parser_) {
    KLOG_ERROR("KoModuleManager initialization failed");
    return false;
  }
  // Both ids become address parts and folder names.
  if (!IsUsableOptionalId(process_id_) || !IsUsableOptionalId(product_id_)) {
    KLOG_ERROR("KoModuleManager refuses process id(%s) product id(%s)", process_id_.c_str(),
               product_id_.c_str());
    return false;
  }

  const std::string policy_path = base_path_ + FileUtils::GetPathSeparator() + kPolicyFile;
  if (!policy_manager_->LoadPolicyFile(policy_path.c_str())) {
    KLOG_ERROR("Failed to parse policy file %s", policy_path.c_str());
    return false;
  }

  std::vector<ModuleInfo> modules = policy_manager_->GetPolicy().GetModules();
  if (ui_) {
    ModuleInfo ui = policy_manager_->GetPolicy().GetUI();
    if (!ui.id.empty()) {
      ui.run_as_user = true;
      InflateKorvaUIModule(ui);
      modules.push_back(std::move(ui));
    } else {
      KLOG_WARN("Unable to find korva ui module to load");
    }
  }
  LoadModules(modules, ProductInfo());
  if (ui_) {
    // The ui process's own document is the framework's policy.json. Its
    // routing is applied here, once, renamed like the modules it names; the
    // ui process does not merge that routing a second time.
    RoutingTable table = policy_manager_->GetPolicy().GetRoutingTable();
    RenameUserModules(table);
    policy_manager_->GetPolicy().SetRoutingTable(table, /*merge=*/false);
  }
  return true;
}

std::vector<std::string> KoModuleManager::LoadModules(const std::vector<ModuleInfo>& modules,
                                                      const ProductInfo& product) {
  const std::string folder = product.id.empty()
                                 ? base_path_
                                 : ProductsManager::GetProductPath(base_path_, product);
  std::vector<std::string> loaded;
  for (ModuleInfo module : modules) {
    if (module.run_as_user != ui_) {
      KLOG_INFO("Skipping module %s for process %s due to user/system context mismatch",
                module.id.c_str(), process_id_.c_str());
      continue;
    }
    if (ui_ && !process_id_.empty() && module.id.find(process_id_) != 0) {
      user_module_ids_.insert(module.id);
      module.id = process_id_ + "." + module.id;
    }
    address_parser_->Parse(module.id);
    if (!address_parser_->IsLocal()) {
      KLOG_INFO("Skipping module %s for process %s", module.id.c_str(), process_id_.c_str());
      continue;
    }
    if (!product.id.empty() || !product_id_.empty()) {
      AppendProductPathToPolicy(module.policy, folder);
    }

    KoObjectPtr<IKoModule> object = loader_->LoadModule(folder, module);
    if (!object || object->Init(module.id.c_str(), module.policy.c_str(), this) != 0) {
      // Dropping the pointer releases a module whose Init failed.
      KLOG_ERROR("Unable to load module %s", module.id.c_str());
      continue;
    }
    modules_[module.id] = std::move(object);
    loaded.push_back(module.id);
    KLOG_INFO("Module %s loaded successfully", module.id.c_str());
  }
  return loaded;
}

void KoModuleManager::AppendProductPathToPolicy(std::string& policy, const std::string& folder) {
  Json::Value value;
  // Only an object (or null, which becomes one) can take a member.
  if (!ReadPolicyDocument(policy.c_str(), value)) {
    KLOG_WARN("Invalid module policy!");
    value = Json::Value();
  }
  value["product_path"] = folder;
  policy = value.toStyledString();
}

void KoModuleManager::ApplyProductPolicies(const std::vector<FrameworkPolicy>& products) {
  for (const FrameworkPolicy& product : products) {
    // The product id names the folder the modules are loaded from.
    const ProductInfo info = product.GetProduct();
    if (!IsSafeIdentifier(info.id)) {
      KLOG_ERROR("KoModuleManager refuses product id(%s)", info.id.c_str());
      continue;
    }
    LoadModules(product.GetModules(), info);
    MergeRoutingTable(product);
  }
}

void KoModuleManager::LoadRoutingTable(const FrameworkPolicy& policy) {
  // The framework's routes lie beneath the product's, as in the master, where
  // the products' routes are merged over the framework's: both processes
  // then send a command the same way.
  const RoutingTable own = policy_manager_->GetPolicy().GetRoutingTable();
  RoutingTable table = policy.GetRoutingTable();
  RenameUserModules(table);
  policy_manager_->GetPolicy().SetRoutingTable(table, /*merge=*/false);
  policy_manager_->GetPolicy().SetRoutingTable(own, /*merge=*/true);
}

void KoModuleManager::MergeRoutingTable(const FrameworkPolicy& policy) {
  RoutingTable table = policy.GetRoutingTable();
  RenameUserModules(table);
  policy_manager_->GetPolicy().SetRoutingTable(table, /*merge=*/true);
}

void KoModuleManager::RenameUserModules(RoutingTable& table) const {
  if (!ui_) return;
  // A module loaded under "<process id>.<id>" is addressed so here.
  auto rename = [this](std::string& destination) {
    if (user_module_ids_.count(destination) != 0) destination = process_id_ + "." + destination;
  };
  for (auto& [command, destination] : table.commands) rename(destination);
  for (auto& [event, destinations] : table.events) {
    for (std::string& destination : destinations) rename(destination);
  }
}

bool KoModuleManager::Start() {
  if (started_) return false;
  started_ = true;
  for (const auto& [id, module] : modules_) {
    KLOG_INFO("Starting module %s", id.c_str());
    module->Start();
  }
  KLOG_INFO("Starting framework worker thread");
  worker_started_ = true;
  worker_ = std::thread(&KoModuleManager::WorkerThread, this);
  return true;
}

void KoModuleManager::WorkerThread() {
  worker_id_ = std::this_thread::get_id();
  while (jobs_.Wait()) {
    // Each message, and with it the manager's reference to its payload, is
    // dropped once it has been handled.
    for (KoMsg msg; jobs_.TryPop(msg); msg = KoMsg()) ProcessJob(msg);
  }
  for (const auto& [id, module] : modules_) {
    KLOG_INFO("Shutting down module %s", id.c_str());
    module->Stop();
  }
  for (const auto& [id, module] : modules_) {
    KLOG_INFO("Unloading module %s", id.c_str());
    module->Unload();
  }
}

void KoModuleManager::Shutdown() {
  // Before the waiters are released: a PostSyncCommand that registers later
  // fails at once instead of waiting out its time-out.
  shut_down_ = true;
  sync_helper_.Shutdown();
  if (!worker_.joinable()) return;
  KLOG_INFO("Shutting down main worker thread");
  jobs_.Stop();
  worker_.join();
}

}  // namespace korva
