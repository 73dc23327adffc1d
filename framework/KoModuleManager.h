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
//   manager.LoadRoutingTable(...);      // product processes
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
// Routing, on the worker, one message at a time in queue order:
//   policy   to its target;
//   command  by name alone, to its entry in the routing's `commands`; a
//            command without one is answered by the host with an event of
//            its name, its uuid, error code 4 and no data, sent to the
//            command's source, in the master and also in another process
//            when the command came from the master (it has a target):
//            handing it back would have it routed here again for ever;
//   event    first offered to the PostSyncCommand bookkeeping; otherwise to
//            its target alone, or without one to every destination of its
//            `events` entry in list order.
// A destination outside this process is converted to an IPCMsg with that
// destination as target and handed to the owner (the process object); in a
// slave or ui process a message without a route goes to the owner with an
// empty target, for the master to route.
#pragma once

#include <atomic>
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
#include "korva_ipc.pb.h"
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
  // process also the user-interface module, and the document's routing,
  // renamed like its modules, is applied here). False when a part is missing,
  // the owner is gone, an id is not a safe identifier, or the policy file
  // cannot be read.
  bool Init(std::weak_ptr<IpcClientReceiver> owner, std::unique_ptr<PolicyManager> policy_manager,
            std::unique_ptr<IKoModuleLoader> loader);
  // Puts the routing of `policy` (renamed like the modules in the ui
  // process) beneath the manager's own: the manager's command routes win,
  // and its event destinations follow those of `policy`.
  void LoadRoutingTable(const FrameworkPolicy& policy);
  // For each product in turn: loads its modules from the product's folder
  // (their policies get "product_path"), then merges its routing.
  void ApplyProductPolicies(const std::vector<FrameworkPolicy>& products);
  // The routing's destination of command `name` ("" when none) and of
  // event `name`. From any thread once the routing is loaded (it does not
  // change while the manager runs).
  std::string CommandDestination(const std::string& name) const;
  std::vector<std::string> EventDestinations(const std::string& name) const;
  // Starts every module in id order, then the worker thread. False when the
  // manager was started before.
  bool Start();
  // Releases every PostSyncCommand waiter (and fails every later one at
  // once); when started, stops the worker, which drops what is still queued
  // and stops, then unloads, every module.
  void Shutdown();

  // Queues a message that arrived over IPC for this process: a command
  // unchanged, a policy or an event as PostPolicy and PostEvent queue them.
  void PostKoMsg(const KoMsg& msg);

  // IKoModuleCallback; every operation may be called from any thread.
  void AddRef() override {}
  void Release() override {}
  // Queues the command and waits for the event with its uuid (the request's
  // own, or a fresh one on a copy of the request). `result`: the answer's
  // error code, 1 null request or answer without payload, 2 time-out (also
  // at once, logged, when called on the worker thread, which alone could
  // deliver the answer), 3 failure or shutdown (at once, logged, after
  // Shutdown).
  IKoPayload* PostSyncCommand(const char* source, IKoPayload* request, int32_t* result,
                              int32_t timeout_ms) override;
  void PostCommand(const char* source, IKoPayload* payload) override;
  void PostEvent(const char* target, IKoPayload* payload) override;
  void PostPolicy(const char* target, IKoPayload* payload) override;
  // Writes `text` as it is (never as a format) at `level`; an unknown level
  // writes a debug line.
  void PostLog(const char* text, int32_t level) override;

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
  // In the ui process: gives every destination that names a module loaded
  // under "<process id>.<id>" that address.
  void RenameUserModules(RoutingTable& table) const;
  void WorkerThread();

  // Routing on the worker thread.
  void ProcessJob(KoMsg& msg);
  void ProcessJobCommand(KoMsg& msg);
  // FRAMEWORK_CMD_PROCESS_EXIT; true when `msg` was one.
  bool ProcessFrameworkMsg(const KoMsg& msg);
  // Answers a command that has no destination: an event of its name with
  // error code 4 and the command's uuid, addressed to its source.
  void AnswerUnroutedCommand(const KoMsg& msg);
  // `addressed`: the destinations are the event's own target, not its
  // routing entry (a missing module is then logged at debug level only).
  void DispatchEvents(const std::vector<std::string>& destinations, KoMsg& msg, bool addressed);
  // Hands `msg` to the owner when `destination` lies in another process;
  // false when the caller is to deliver it here.
  bool MsgSentToOtherProcess(const std::string& destination, const KoMsg& msg);
  // The loaded module under `address`'s module key, or null.
  // Whether `address` names a module of this process (false when empty).
  bool IsLocalAddress(const std::string& address);
  IKoModule* FindModule(const std::string& address);

  std::unique_ptr<PolicyManager> policy_manager_;
  std::unique_ptr<IKoModuleLoader> loader_;
  // Declared after the loader: the modules, and the payloads of queued
  // messages and stored answers, go before their libraries.
  std::map<std::string, KoObjectPtr<IKoModule>> modules_;
  std::thread worker_;
  // Set by the worker itself, so a call on it is recognised without racing
  // with Start.
  std::atomic<std::thread::id> worker_id_{};
  // The thread that runs Init and Start: until the worker runs, nothing
  // could answer a PostSyncCommand made there.
  std::thread::id setup_id_;
  std::atomic<bool> worker_started_{false};
  KoMsgQueue jobs_;
  const std::string base_path_;
  const std::string process_id_;
  const std::string product_id_;
  std::weak_ptr<IpcClientReceiver> owner_;
  std::shared_ptr<KorvaAddressIDParser> address_parser_;
  SyncHelper sync_helper_;
  std::atomic<bool> shut_down_{false};
  const bool ui_;
  bool started_ = false;
  // In the ui process: the ids, as written in the policies, of the modules
  // that were loaded under "<process id>.<id>".
  std::set<std::string> user_module_ids_;
};

}  // namespace korva
