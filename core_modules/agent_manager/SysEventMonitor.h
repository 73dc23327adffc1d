// Watches the machine for system events (session changes, shutdown) on a
// thread of its own and publishes each as CORE_EVT_COMMON_SYSTEM_EVENTS,
// with an empty target, through the host callback. The starter sets the
// callback before Start and calls Stop before destroying the monitor.
#pragma once

#include <memory>

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoObjectPtr.h"

namespace korva::agent_manager_module {

class SysEventMonitor {
 public:
  // The platform's monitor.
  static std::unique_ptr<SysEventMonitor> Create();

  virtual ~SysEventMonitor() = default;

  // Takes a reference on `callback` and releases the one held before.
  void SetCallback(IKoModuleCallback* callback) {
    m_callback = KoObjectPtr<IKoModuleCallback>(callback);
  }
  // Starts the thread unless it runs.
  virtual void Start() = 0;
  // Ends the thread, which unregisters every monitor first; nothing when
  // not running.
  virtual void Stop() = 0;

 protected:
  KoObjectPtr<IKoModuleCallback> m_callback;
};

}  // namespace korva::agent_manager_module
