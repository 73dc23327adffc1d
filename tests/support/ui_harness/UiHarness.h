// Plays the framework host for the UI module, loaded from libkorva_ui.so
// with dlopen and GetClassObject as the ui process loads it.
//
// The host callback records what the module posts (commands, events, log
// lines with their levels) and lets scripted peers answer commands with the
// real messages: a settings store (CORE_CMD_QUERY_SETTING is answered with
// a QuerySettingResponse, CORE_CMD_SET_SETTING is applied) and the agent
// (CORE_CMD_QUERY_AGENT_CONNECTION_STATUS is answered and the scripted
// status published). The store starts with the interface's source
// language, "zh_CN", stored; tests that choose another `Set` it before
// Start. Tests inject events and commands, and reach the GUI
// thread only through calls queued to it (screenshots among them).
//
// Nothing here touches a Qt object before Start. One module lifecycle a
// process: each test is its own ctest entry.
//
//   UiHarness ui;
//   ASSERT_EQ(ui.Init("{}"), 0);
//   ASSERT_TRUE(ui.Start());
//   ui.InjectEvent("CORE_EVT_LAUNCH_MAIN_UI");
//   ASSERT_TRUE(ui.Settle());
//   ui.SaveScreenshots("main_window");
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korva/sdk/IKoModule.h"
#include "korva/sdk/KoObjectPtr.h"
#include "support/SettingsStoreHost.h"

class QWidget;

// The recording host callback with the scripted peers.
class UiHarnessHost : public SettingsStoreHost {
 public:
  void PostCommand(const char* source, korva::IKoPayload* payload) override;
  // Records the event and delivers a copy to the attached module when it is
  // addressed to it (plug-ins answer the module's commands so).
  void PostEvent(const char* target, korva::IKoPayload* payload) override;

  // The agent's status: published in answer to each status query once set.
  void SetAgentStatus(int status, const std::string& user_name);
  // The module the peers answer; null stops the answers.
  void Attach(korva::IKoModule* module, const std::string& module_id);
  // Delivers an event to the attached module, as the framework does.
  void Deliver(const std::string& name, const std::string& data, int32_t error_code = 0);

 private:
  std::mutex peer_mutex_;
  korva::IKoModule* module_ = nullptr;
  std::string module_id_;
  std::optional<std::pair<int, std::string>> agent_status_;
};

class UiHarness {
 public:
  using GetClassObjectFn = korva::IKoModule* (*)(const char*);
  static constexpr const char* kClassId = "B10704D7-0D02-446D-9C76-0BED8B5636EF";
  static constexpr const char* kModuleId = "korva_ui";

  // Loads the library and creates the module; sets the fonts the UI tests
  // use for the application the module will create.
  UiHarness();
  // Stops the module if the test did not.
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  // GetClassObject of the loaded library; null when it did not load.
  static GetClassObjectFn LoadGetClassObject();

  korva::IKoModule* module() { return module_.Get(); }
  UiHarnessHost& host() { return host_; }

  int32_t Init(const std::string& policy);
  // Starts the module and waits until its interface is built (a command is
  // answered only then). False when nothing answered within the wait limit.
  bool Start();
  void Stop();

  void InjectEvent(const std::string& name, const std::string& data = "",
                   int32_t error_code = 0, const std::string& target = kModuleId);
  void InjectCommand(const std::string& name, const std::string& uuid = "",
                     const std::string& source = "korva_core");
  // Waits until everything injected so far has been handled by the worker
  // and what it handed the GUI thread has run there, with the events that
  // posted in turn.
  bool Settle();
  // Runs `work` on the GUI thread and waits for it to finish.
  void RunOnGuiThread(const std::function<void()>& work);
  // The visible top-level window with this object name, or null; GUI
  // thread only (inside RunOnGuiThread).
  static QWidget* TopLevel(const char* object_name);
  // Saves each visible top-level window as
  // <build>/screenshots/<name>_<object name>.png; returns the paths.
  std::vector<std::string> SaveScreenshots(const std::string& name);

  // Log lines containing `text` at `level`; commands named `name`.
  size_t CountLogs(const std::string& text, int32_t level) const;
  size_t CountCommands(const std::string& name) const;

 private:
  UiHarnessHost host_;
  korva::KoObjectPtr<korva::IKoModule> module_;
  bool started_ = false;
};
