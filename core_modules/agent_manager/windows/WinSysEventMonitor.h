// The system-event monitor of the agent: one thread that registers every
// monitor of its list (the session monitor), then has each pump what
// arrived, every kPumpInterval or when woken, until Stop; then it
// unregisters them and ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ISysEventMonitor.h"
#include "SysEventMonitor.h"
#include "platform/SessionProvider.h"

namespace korva::agent_manager_module {

class WinSysEventMonitor : public SysEventMonitor {
 public:
  // Session changes are seen within this time.
  static constexpr std::chrono::milliseconds kPumpInterval{1000};

  // One session monitor over `sessions`.
  explicit WinSysEventMonitor(SessionProvider sessions = SessionProvider());
  // Stops the thread when it still runs.
  ~WinSysEventMonitor() override;

  void Start() override;
  void Stop() override;

 private:
  void MonitorThread();

  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_running = false;
  std::vector<std::shared_ptr<ISysEventMonitor>> m_monitors;
};

}  // namespace korva::agent_manager_module
