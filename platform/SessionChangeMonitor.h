// The stand-in for the session-change notices (WTS_*) that the service
// control manager sends a service.
//
// Each Poll compares the sessions that SessionProvider lists now with those
// it listed at the previous Poll (or at construction) and names the changes
// as the Windows events:
//   a session that appears         connect if it is active (1 console,
//                                   3 remote), then 5 logon
//   a session that becomes active  1 console connect or 3 remote connect
//   a session that becomes inactive 2 console or 4 remote disconnect
//   a session that disappears      disconnect if it was active, then
//                                   6 logoff
//   a logind session that locks     7 lock (also right after its logon)
//   a logind session that unlocks   8 unlock
// The lock state is logind's LockedHint of the session (LogindLockState);
// while it cannot be read a session keeps the state last read. When the
// sessions cannot be read, Poll reports nothing and compares the next time
// with the last list it could read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/SessionProvider.h"

constexpr uint32_t WTS_CONSOLE_CONNECT = 1;
constexpr uint32_t WTS_CONSOLE_DISCONNECT = 2;
constexpr uint32_t WTS_REMOTE_CONNECT = 3;
constexpr uint32_t WTS_REMOTE_DISCONNECT = 4;
constexpr uint32_t WTS_SESSION_LOGON = 5;
constexpr uint32_t WTS_SESSION_LOGOFF = 6;
constexpr uint32_t WTS_SESSION_LOCK = 7;
constexpr uint32_t WTS_SESSION_UNLOCK = 8;

struct SessionChange {
  uint32_t event_type = 0;
  uint32_t session_id = 0;

  bool operator==(const SessionChange&) const = default;
};

class SessionChangeMonitor {
 public:
  // Whether logind session `logind_id` is locked; none when unknown.
  using LockedHint = std::function<std::optional<bool>(const std::string& logind_id)>;

  // Takes the sessions listed now as the starting point. Without
  // `locked_hint`, logind is asked over the system bus.
  explicit SessionChangeMonitor(SessionProvider provider, LockedHint locked_hint = {});

  // The changes since the last call, session by session in id order.
  std::vector<SessionChange> Poll();

 private:
  struct Seen {
    bool active = false;
    bool remote = false;
    bool locked = false;
  };

  // The sessions listed now; false when they cannot be read.
  bool Read(std::map<uint32_t, Seen>& now) const;

  SessionProvider provider_;
  LockedHint locked_hint_;
  std::map<uint32_t, Seen> last_;
};
