#include "windows/WinSysEventMonitor.h"

#include "log/LogUtils.h"
#include "windows/SessionMonitor.h"

namespace korva::agent_manager_module {

std::unique_ptr<SysEventMonitor> SysEventMonitor::Create() {
  return std::make_unique<WinSysEventMonitor>();
}

WinSysEventMonitor::WinSysEventMonitor(SessionProvider sessions) {
  m_monitors.push_back(std::make_shared<SessionMonitor>(std::move(sessions)));
}

WinSysEventMonitor::~WinSysEventMonitor() { Stop(); }

void WinSysEventMonitor::Start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_running) return;
  m_running = true;
  m_thread = std::thread(&WinSysEventMonitor::MonitorThread, this);
}

void WinSysEventMonitor::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running) return;
    KLOG_INFO("[CommSystemEvent] Begin to stop.");
    m_running = false;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  KLOG_INFO("[CommSystemEvent] Stopped successfully.");
}

void WinSysEventMonitor::MonitorThread() {
  for (const auto& monitor : m_monitors) {
    monitor->SetCallback(m_callback.Get());
    if (!monitor->Register()) monitor->Unregister();
  }
  KLOG_INFO("[CommSystemEvent] Monitor thread starts.");
  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_running) {
    m_wake.wait_for(lock, kPumpInterval, [this] { return !m_running; });
    if (!m_running) break;
    lock.unlock();
    for (const auto& monitor : m_monitors) monitor->Pump();
    lock.lock();
  }
  lock.unlock();
  KLOG_INFO("[CommSystemEvent] Monitor thread stopped.");
  for (const auto& monitor : m_monitors) monitor->Unregister();
}

}  // namespace korva::agent_manager_module
