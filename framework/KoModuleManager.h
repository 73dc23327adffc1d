// The module host of one process (the master, a product's slave process or
// the ui process): it decides which module records of the policies belong
// to its process, loads and initialises those modules, builds the policy of
// the user-interface module in the ui process, starts the modules in the
// byte order of their ids, runs the one worker thread that takes the job
// queue, and at the end has every module stopped and then unloaded on that
// thread.
//
//   KoModuleManager manager(base_path, process_id, product_id, ui);
//   manager.Init(owner, std::move(policy_manager), std::move(loader));
//   manager.LoadRoutingTable(...);      // slave and ui processes
//   manager.ApplyProductPolicies(...);  // products' modules and routing
//   manager.Start();
//   ...
//   manager.Shutdown();                 // before destruction
//
// Set-up and Start run on the thread that sets the process up, before the
// worker exists; the module table, the routing table and the user module
// ids are written only then and read by the worker afterwards without a
// lock. The manager is the host callback of its modules (IKoModuleCallback);
// its AddRef and Release do nothing because the owner keeps it alive until
// every module has been unloaded.
//
// The delivery of queued messages (ProcessJob) and the posting operations
// of the callback are the routing layer's, built on PushJob.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/FrameworkPolicy.h"
#include "framework/IKoModuleLoader.h"
#include "framework/IpcClientReceiver.h"
#include "framework/KoMsgQueue.h"
#include "framework/KorvaAddressIDParser.h"
#include "framework/PolicyManager.h"
#include "framework/SyncHelper.h"
#include "korva/sdk/IKoModule.h"
#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoMsg.h"
#include "korva/sdk/KoObjectPtr.h"

namespace korva {

class KoModuleManager : public IKoModuleCallback {
 public:
  // `base_path`: the folder of the process's policy.json and of its module
  // libraries, without trailing separator. `process_id`: empty in the
  // master. `product_id`: empty unless the process belongs to a product.
  KoModuleManager(std::string base_path, std::string process_id, std::string product_id,
                  bool ui);
  // Releases every module before the loader frees their libraries.
  virtual ~KoModuleManager();
  KoModuleManager(const KoModuleManager&) = delete;
  KoModuleManager& operator=(const KoModuleManager&) = delete;

  // Takes over the policy manager and the loader, loads <base>/policy.json
  // and loads and initialises the modules of this process (in the ui
  // process also the user-interface module). False when a part is missing,
  // the owner is gone, an id is not a safe identifier, or the policy file
  // cannot be read.
  bool Init(std::weak_ptr<IpcClientReceiver> owner, std::unique_ptr<PolicyManager> policy_manager,
            std::unique_ptr<IKoModuleLoader> loader);
  // Merges the routing of `policy` into the manager's.
  void LoadRoutingTable(const FrameworkPolicy& policy);
  // For each product in turn: loads its modules from the product's folder
  // (their policies get "product_path"), then merges its routing.
  void ApplyProductPolicies(const std::vector<FrameworkPolicy>& products);
  // Starts every module in id order, then the worker thread. False when the
  // manager was started before.
  bool Start();
  // Releases every PostSyncCommand waiter; when started, stops the worker,
  // which drops what is still queued and stops, then unloads, every module.
  void Shutdown();

  void AddRef() override {}
  void Release() override {}

 protected:
  // Queues `msg` for the worker; any thread.
  void PushJob(KoMsg msg) { jobs_.Push(std::move(msg)); }

  // The routing layer's delivery of one queued message, on the worker.
  virtual void ProcessJob(KoMsg& msg) = 0;

 private:
  // Loads and initialises the records of `modules` that belong to this
  // process; `product` names the product they come from (empty id: none).
  // Returns the ids loaded, in list order.
  std::vector<std::string> LoadModules(const std::vector<ModuleInfo>& modules,
                                       const ProductInfo& product);
  // Adds "product_path" = `folder` to the JSON object `policy`.
  static void AppendProductPathToPolicy(std::string& policy, const std::string& folder);
  // In the ui process: renames the ui record and gives its policy the
  // plug-in and settings records of the products.
  void InflateKorvaUIModule(ModuleInfo& ui);
  static std::string AssembleKorvaUIPolicy(const std::string& ui_policy,
                                           const std::vector<ModuleInfo>& plugins,
                                           const std::vector<ModuleInfo>& settings);
  void MergeRoutingTable(const FrameworkPolicy& policy);
  void WorkerThread();

  std::unique_ptr<PolicyManager> policy_manager_;
  std::unique_ptr<IKoModuleLoader> loader_;
  // Declared after the loader: the modules, and the payloads of queued
  // messages and stored answers, go before their libraries.
  std::map<std::string, KoObjectPtr<IKoModule>> modules_;
  std::thread worker_;
  KoMsgQueue jobs_;
  const std::string base_path_;
  const std::string process_id_;
  const std::string product_id_;
  std::weak_ptr<IpcClientReceiver> owner_;
  std::shared_ptr<KorvaAddressIDParser> address_parser_;
  SyncHelper sync_helper_;
  const bool ui_;
  bool started_ = false;
  // In the ui process: the ids, as written in the policies, of the modules
  // that were loaded under "<process id>.<id>".
  std::set<std::string> user_module_ids_;
};

}  // namespace korva
