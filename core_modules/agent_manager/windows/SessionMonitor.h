// Publishes user-session changes and the system's shutdown signal.
//
// Register installs a console control handler (platform/ConsoleControl) for
// the shutdown event and subscribes to the session-change notices of the
// SessionProvider (platform/SessionChangeMonitor, read on every Pump);
// Unregister removes both. Each notice is published with the session's
// user name and window station (AccountUtils::GetUserSessionInfo):
//   console connect, remote connect, logon  USER_LOGIN_LOCAL (console
//                                           station) or USER_LOGIN_REMOTE;
//                                           nothing for a session without
//                                           a user
//   logoff                                  USER_LOGOFF
//   unlock                                  USER_UNLOCK
//   anything else                           USER_CHANGED
// and CTRL_SHUTDOWN_EVENT as MACHINE_SHUT_DOWN. One session monitor at a
// time receives the console events: the one most recently registered.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ISysEventMonitor.h"
#include "korva_agent_manager.pb.h"
#include "platform/SessionChangeMonitor.h"
#include "platform/SessionProvider.h"

namespace korva::agent_manager_module {

class SessionMonitor : public ISysEventMonitor {
 public:
  explicit SessionMonitor(SessionProvider sessions = SessionProvider());
  ~SessionMonitor() override;

  bool Register() override;
  void Pump() override;
  void Unregister() override;

  // One session-change notice (WTS_* code) for session `sessionId`.
  void HandleSessionChange(uint32_t code, uint32_t sessionId);
  // A console control event: true for the shutdown event once published.
  bool HandleShutdown(uint32_t controlType);

 private:
  static bool ConsoleHandler(uint32_t controlType);
  bool Publish(AgentManagerPB::SystemEventType type, const std::string& value);

  SessionProvider m_sessions;
  std::unique_ptr<SessionChangeMonitor> m_notices;
  bool m_handlerInstalled = false;
};

}  // namespace korva::agent_manager_module
