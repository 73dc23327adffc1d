#include "windows/SessionMonitor.h"

#include <atomic>

#include "korva/sdk/KoPayload.h"
#include "log/LogUtils.h"
#include "platform/ConsoleControl.h"
#include "platform/LastError.h"
#include "security/account/AccountUtils.h"

namespace korva::agent_manager_module {

namespace {

constexpr char kSystemEvents[] = "CORE_EVT_COMMON_SYSTEM_EVENTS";

// The monitor the console control handler reaches; cleared before its
// monitor goes.
std::atomic<SessionMonitor*> g_sessionMonitor{nullptr};

}  // namespace

SessionMonitor::SessionMonitor(SessionProvider sessions) : m_sessions(std::move(sessions)) {}

SessionMonitor::~SessionMonitor() { Unregister(); }

bool SessionMonitor::ConsoleHandler(uint32_t controlType) {
  SessionMonitor* monitor = g_sessionMonitor.load();
  return monitor != nullptr && monitor->HandleShutdown(controlType);
}

bool SessionMonitor::Register() {
  if (!ConsoleControl::AddHandler(&SessionMonitor::ConsoleHandler)) {
    KLOG_ERROR("[CommSystemEvent][session] SetConsoleCtrlHandler error %lu.",
               static_cast<unsigned long>(GetLastError()));
    return false;
  }
  m_handlerInstalled = true;
  g_sessionMonitor.store(this);
  // The sessions listed now are the starting point of the notices.
  m_notices = std::make_unique<SessionChangeMonitor>(m_sessions);
  return true;
}

void SessionMonitor::Pump() {
  if (!m_notices) return;
  for (const SessionChange& change : m_notices->Poll()) {
    HandleSessionChange(change.event_type, change.session_id);
  }
}

void SessionMonitor::Unregister() {
  m_notices.reset();
  if (!m_handlerInstalled) return;
  // Returns once no call of the handler is in progress.
  ConsoleControl::RemoveHandler(&SessionMonitor::ConsoleHandler);
  SessionMonitor* self = this;
  g_sessionMonitor.compare_exchange_strong(self, nullptr);
  m_handlerInstalled = false;
}

void SessionMonitor::HandleSessionChange(uint32_t code, uint32_t sessionId) {
  const UserSessionInfo info = AccountUtils::GetUserSessionInfo(sessionId, m_sessions);
  AgentManagerPB::SessionEvent event;
  event.set_sessionid(sessionId);
  event.set_username(info.userName);
  AgentManagerPB::SystemEventType type;
  switch (code) {
    case WTS_CONSOLE_CONNECT:
    case WTS_REMOTE_CONNECT:
    case WTS_SESSION_LOGON:
      if (info.userName.empty()) return;
      if (info.isConsole) {
        KLOG_INFO("[CommSystemEvent][session] Local connect %lu %s.",
                  static_cast<unsigned long>(sessionId), info.userName.c_str());
        type = AgentManagerPB::USER_LOGIN_LOCAL;
      } else {
        KLOG_INFO("[CommSystemEvent][session] Remote connect %lu %s.",
                  static_cast<unsigned long>(sessionId), info.userName.c_str());
        type = AgentManagerPB::USER_LOGIN_REMOTE;
      }
      break;
    case WTS_SESSION_LOGOFF:
      KLOG_INFO("[CommSystemEvent][session] User logged off %lu.",
                static_cast<unsigned long>(sessionId));
      type = AgentManagerPB::USER_LOGOFF;
      break;
    case WTS_SESSION_UNLOCK:
      KLOG_INFO("[CommSystemEvent][session] Unlock %lu %s.", static_cast<unsigned long>(sessionId),
                info.userName.c_str());
      type = AgentManagerPB::USER_UNLOCK;
      break;
    default:
      KLOG_INFO("[CommSystemEvent][session] User changed %lu.",
                static_cast<unsigned long>(sessionId));
      type = AgentManagerPB::USER_CHANGED;
      break;
  }
  Publish(type, event.SerializeAsString());
}

bool SessionMonitor::HandleShutdown(uint32_t controlType) {
  if (controlType != CTRL_SHUTDOWN_EVENT) return false;
  KLOG_INFO("[CommSystemEvent][session] System begin to shut down.");
  return Publish(AgentManagerPB::MACHINE_SHUT_DOWN, std::string());
}

bool SessionMonitor::Publish(AgentManagerPB::SystemEventType type, const std::string& value) {
  AgentManagerPB::CommSystemEvent event;
  event.set_type(type);
  if (!value.empty()) event.set_value(value);
  const std::string data = event.SerializeAsString();
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  if (!payload || !m_callback) return false;
  payload->SetData(kSystemEvents, data.data(), static_cast<uint32_t>(data.size()));
  m_callback->PostEvent("", payload.Get());
  return true;
}

}  // namespace korva::agent_manager_module
