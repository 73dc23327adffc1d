// One source of system events that the system-event monitor's thread
// drives: Register sets it up, Pump hands over what arrived since the last
// call, Unregister gives back what Register set up. Events are published as
// CORE_EVT_COMMON_SYSTEM_EVENTS through the host callback.
#pragma once

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoObjectPtr.h"

class ISysEventMonitor {
 public:
  virtual ~ISysEventMonitor() = default;

  // Takes a reference on `callback` and releases the one held before.
  void SetCallback(korva::IKoModuleCallback* callback) {
    m_callback = korva::KoObjectPtr<korva::IKoModuleCallback>(callback);
  }

  // True when the monitor is active; a false answer is followed by
  // Unregister at once.
  virtual bool Register() = 0;
  virtual void Pump() = 0;
  virtual void Unregister() = 0;

 protected:
  korva::KoObjectPtr<korva::IKoModuleCallback> m_callback;
};
