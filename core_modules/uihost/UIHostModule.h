// The UI host: keeps a ui process running for the active user (through its
// UILauncher), and is the master's way to the ui processes.
//
// - FRAMEWORK_CMD_SHOW_UI (data: a user name) sends CORE_EVT_LAUNCH_MAIN_UI
//   to "<that user's ui address>." and is answered 0, or 1 when the user has
//   no ui process in the launcher's table.
// - An event whose target has three or more parts is meant for a UI plug-in
//   (the third part): it is forwarded to "<ui address>.<plug-in>" of every
//   ui process in the table.
// - FRAMEWORK_EVT_PROCESS_CONNECTED / _DISCONNECTED keep the table; a
//   CORE_EVT_COMMON_SYSTEM_EVENTS of a login, a user switch or an unlock
//   lets the launcher end a previous user's ui process.
//
// Policy keys: `ui_id` (the UI module's id inside each ui process),
// `manage_ui_processes` (default true: run the launcher's worker),
// `always_hash_user_id` (default false). The launcher keeps the `ui_id` and
// hashing choice of the Init that made it. Stop always stops the launcher's
// worker, also when a later policy cleared `manage_ui_processes`.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/ModuleBase.h"
#include "uihost/UILauncher.h"

namespace korva::uihost_module {

class UIHostModule : public ModuleBase {
 public:
  // For tests: the options of the launchers that later Inits make.
  void SetLauncherOptionsForTesting(UILauncher::Options options) {
    launcher_options_ = std::move(options);
  }
  UILauncher* launcher() const { return launcher_.get(); }

 protected:
  UIHostModule() = default;
  ~UIHostModule();

  int32_t OnInit(const char* policy) override;
  void OnRun() override;
  void OnStop() override;
  int32_t OnUnload() override { return 0; }
  int32_t HandlePolicy(KoObjectPtr<IKoPayload>& payload) override;
  KoObjectPtr<KoPayload> HandleCommand(const char* source,
                                       KoObjectPtr<IKoPayload>& request) override;
  int32_t HandleEvent(const char* target, KoObjectPtr<IKoPayload>& payload) override;

 private:
  int32_t ApplyPolicy(const std::string& policy);
  int32_t HandleShowUICmd(const std::string& user_name);
  void HandleSessionChanged(const std::string& data);

  std::mutex policy_mutex_;
  std::unique_ptr<UILauncher> launcher_;
  std::string ui_id_;
  bool always_hash_user_id_ = false;
  bool manage_ui_processes_ = true;
  std::optional<UILauncher::Options> launcher_options_;
};

}  // namespace korva::uihost_module
