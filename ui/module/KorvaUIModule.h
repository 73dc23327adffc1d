// The user interface's framework module.
//
// The whole Qt application lives on a GUI thread of the module's own: the
// QApplication and every window. The base's worker handles framework
// traffic; OnRun holds it back until the GUI thread reports ready, so
// commands and events that arrive while the interface is being built wait
// in the queue and are handled afterwards, in arrival order.
//
// When Qt cannot reach a platform (no display), the GUI thread logs one
// error line, reports ready with the interface marked unavailable and ends:
// commands are still answered, events are dropped, and the module stays
// until Stop so that the UI host does not restart the process in a loop.
//
// Every command addressed to the module is answered at once with an event
// of its name and error code 4 (unsupported). An event addressed to a UI
// plug-in goes to that plug-in; the others are dispatched by their exact
// name, and an unknown name is refused with a warning.
//
// The GUI thread also runs the alert queue and the UI plug-ins named by the
// policy (KorvaUIModulePlugins.cpp): loaded, started and shown before the
// module reports ready, stopped, released and unloaded after its event loop.
#pragma once

#include <QtWidgets/QApplication>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ModuleBase.h"
#include "module/UIModuleConfig.h"
#include "module/UIModuleInstance.h"

namespace Json {
class Value;
}
class IMessageHandler;
class KorvaUIContext;
class KorvaUIMainWindow;
class TrayMessageQueue;

namespace korva::korva_ui {

class KorvaUIModule : public ModuleBase {
 public:
  static constexpr const char* kClassId = "B10704D7-0D02-446D-9C76-0BED8B5636EF";

  // Posts a command named `name` with `data` to the host, as this module.
  // False when there is no host callback or the payload cannot be created.
  // Callable from the worker and from the GUI thread.
  bool PostCommand(const std::string& name, const std::string& data);
  void QueryAgentConnectionStatus();
  // Asks the settings store for the interface language; the answer is
  // applied by HandleQueryLanguageSettingEvent.
  void QueryLanguageSetting();

 protected:
  KorvaUIModule() = default;
  ~KorvaUIModule();

  // Parses the policy; 0 whatever the outcome.
  int32_t OnInit(const char* policy) override;
  // Starts the GUI thread and returns once it has reported ready.
  void OnRun() override;
  // Quits the event loop and joins the GUI thread.
  void OnStop() override;
  int32_t OnUnload() override { return 0; }
  int32_t HandlePolicy(KoObjectPtr<IKoPayload>&) override { return 0; }
  KoObjectPtr<KoPayload> HandleCommand(const char* source,
                                       KoObjectPtr<IKoPayload>& request) override;
  int32_t HandleEvent(const char* target, KoObjectPtr<IKoPayload>& payload) override;

 private:
  void ParsePolicy(const char* policy);
  // The dispatch by event name; 0 when the event was taken, 1 when refused
  // (unknown name, a status event with an error code or unreadable data).
  // The handlers run on the worker and reach the window by its signals.
  int32_t HandleKorvaUIEvents(KoObjectPtr<IKoPayload>& payload);
  void HandleModuleInfoEvent(KoObjectPtr<IKoPayload>& payload);
  int32_t HandleConnectStatusEvt(KoObjectPtr<IKoPayload>& payload);
  int32_t IgnoreEvent(KoObjectPtr<IKoPayload>&) { return 0; }
  // The settings manager's answer to a setting this module saved.
  int32_t HandleSetSettingAnswer(KoObjectPtr<IKoPayload>& payload);
  int32_t HandleLaunchMainUIEvent(KoObjectPtr<IKoPayload>& payload);
  int32_t HandleAboutInfoEvent(KoObjectPtr<IKoPayload>& payload);
  int32_t HandleModuleAboutInfoEvent(KoObjectPtr<IKoPayload>& payload);
  int32_t HandleSettingEvent(KoObjectPtr<IKoPayload>& payload);
  // The stored policy update read back: to the window, not to be saved.
  void HandleQueryPolicySettingEvent(const std::string& value);
  // A new policy update: to the window, to be saved.
  int32_t HandlePolicyEvent(KoObjectPtr<IKoPayload>& payload);
  int32_t HandleSyncLanguageEvent(KoObjectPtr<IKoPayload>& payload);
  // The stored language: a supported code is applied as it is; anything
  // else usable (empty, another code, a number, a boolean, an array or an
  // object) makes the system's language stored and applied; text that is
  // not JSON changes nothing.
  void HandleQueryLanguageSettingEvent(const std::string& value);
  void SaveLanguageSetting(const std::string& code);
  int32_t HandleFileCollectEvent(KoObjectPtr<IKoPayload>& payload);
  int32_t HandleSingleNetDisplayEvent(KoObjectPtr<IKoPayload>& payload);
  int32_t HandleAppLogoChangedEvent(KoObjectPtr<IKoPayload>& payload);
  int32_t HandleAppTitleChangedEvent(KoObjectPtr<IKoPayload>& payload);
  // The body of the GUI thread.
  void UIMain();
  void CreateApplication();
  void CreateMainWindow();
  // Makes the context's controllers, binds them to the module and enters
  // each under the names it takes (a later one wins a shared name).
  void InitMessageHandlers();
  void ReleaseModules();
  void ReportReady(bool available);
  // The alert queue, bound to the host callback (GUI thread).
  void InitTrayMessageQueue();
  int32_t HandleShowAlertEvent(KoObjectPtr<IKoPayload>& payload);

  // The UI plug-ins (KorvaUIModulePlugins.cpp). Listed on the host thread
  // at Init; loaded, started, queried and shown on the GUI thread before
  // ready; called by the worker between ready and Stop; stopped, released
  // and unloaded on the GUI thread after the event loop.
  void ParseModulesPolicy(const Json::Value& root);
  void ParseSettingsPolicy(const Json::Value& root);
  // Loads every entry; true when all loaded.
  bool LoadUIModules(const std::vector<UIModuleConfig>& list, bool isSettings);
  // Verifies, loads and asks the library for its plug-in; false (logged)
  // when any step fails, with nothing left loaded.
  bool LoadUIModule(const UIModuleConfig& config, bool isSettings);
  void CloseFailedLibrary(HMODULE library, std::shared_ptr<ScopedFd> file);
  void InitUIModules();
  // Gives `name` with `data` to the plug-in's OnCommand, as this module.
  void SendToPlugin(UIModuleInstance& plugin, const char* name, const std::string& data);
  // Asks every page plug-in for its page's name and icon.
  void QueryModuleInfo();
  // Tells every plug-in the interface language `code`.
  void ChangeModuleLanguage(const std::string& code);
  int32_t HandleSwitchModuleEvent(KoObjectPtr<IKoPayload>& payload);
  int32_t HandleChangeModuleLanguageEvent(KoObjectPtr<IKoPayload>& payload);
  // Shows the page of the first page plug-in of `product`, if any.
  void SwitchToProductModule(const std::string& product);
  // Stops and releases the plug-ins; returns their libraries and files,
  // which stay loaded until the windows are gone.
  std::vector<UIModuleInstance> StopUIModules();

  std::thread qt_thread_;
  // Made and destroyed on the GUI thread; read by the worker's dispatch
  // only between ready and Stop.
  std::shared_ptr<KorvaUIMainWindow> main_window_;
  std::shared_ptr<QApplication> qt_app_;
  std::mutex app_mutex_;
  bool is_ready_ = false;
  bool ui_available_ = false;
  std::mutex ready_mutex_;
  std::condition_variable ready_cond_;
  std::string window_title_;
  // The application's arguments; Qt keeps references to both for the
  // application's lifetime.
  int argc_ = 1;
  std::vector<char> arg0_;
  char* argv_[2] = {nullptr, nullptr};
  bool dropped_event_warned_ = false;
  std::shared_ptr<KorvaUIContext> ui_context_;
  // Filled on the GUI thread before ready, read by the worker after it.
  std::map<std::string, std::shared_ptr<IMessageHandler>> msg_handlers_;
  // Made on the GUI thread before ready and destroyed there after the event
  // loop, once the worker has ended.
  std::shared_ptr<TrayMessageQueue> tray_msg_queue_;
  // Written before ready (lists at Init, the table on the GUI thread) and
  // read by the worker only after it.
  std::vector<UIModuleConfig> module_list_;
  std::vector<UIModuleConfig> settings_list_;
  std::map<std::string, UIModuleInstance> ui_modules_;
  // Plug-ins replaced by a later entry of their id: released, their
  // libraries still loaded.
  std::vector<UIModuleInstance> replaced_plugins_;
  // The verified files of libraries that failed after they were opened.
  std::vector<std::shared_ptr<ScopedFd>> retired_files_;
};

}  // namespace korva::korva_ui
