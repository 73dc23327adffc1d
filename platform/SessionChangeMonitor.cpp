#include "platform/SessionChangeMonitor.h"

#include <memory>
#include <optional>
#include <utility>

#include "platform/LogindLockState.h"

namespace {

uint32_t ConnectEvent(bool remote) { return remote ? WTS_REMOTE_CONNECT : WTS_CONSOLE_CONNECT; }

uint32_t DisconnectEvent(bool remote) {
  return remote ? WTS_REMOTE_DISCONNECT : WTS_CONSOLE_DISCONNECT;
}

}  // namespace

SessionChangeMonitor::SessionChangeMonitor(SessionProvider provider, LockedHint locked_hint)
    : provider_(std::move(provider)), locked_hint_(std::move(locked_hint)) {
  if (!locked_hint_) {
    locked_hint_ = [state = std::make_shared<LogindLockState>()](const std::string& id) {
      return state->Locked(id);
    };
  }
  Read(last_);
}

bool SessionChangeMonitor::Read(std::map<uint32_t, Seen>& now) const {
  std::optional<std::vector<Session>> sessions = provider_.Sessions();
  if (!sessions) return false;
  now.clear();
  for (const Session& session : *sessions) {
    Seen seen{session.active, session.remote, false};
    const auto known = last_.find(session.id);
    if (known != last_.end()) seen.locked = known->second.locked;
    if (!session.logind_id.empty()) {
      seen.locked = locked_hint_(session.logind_id).value_or(seen.locked);
    }
    now[session.id] = seen;
  }
  return true;
}

std::vector<SessionChange> SessionChangeMonitor::Poll() {
  std::map<uint32_t, Seen> now;
  std::vector<SessionChange> changes;
  if (!Read(now)) return changes;

  auto before = last_.begin();
  auto after = now.begin();
  while (before != last_.end() || after != now.end()) {
    const bool gone = after == now.end() || (before != last_.end() && before->first < after->first);
    const bool added = !gone && (before == last_.end() || after->first < before->first);
    if (gone) {
      if (before->second.active) {
        changes.push_back({DisconnectEvent(before->second.remote), before->first});
      }
      changes.push_back({WTS_SESSION_LOGOFF, before->first});
      ++before;
    } else if (added) {
      if (after->second.active) {
        changes.push_back({ConnectEvent(after->second.remote), after->first});
      }
      changes.push_back({WTS_SESSION_LOGON, after->first});
      if (after->second.locked) changes.push_back({WTS_SESSION_LOCK, after->first});
      ++after;
    } else {
      if (!before->second.active && after->second.active) {
        changes.push_back({ConnectEvent(after->second.remote), after->first});
      } else if (before->second.active && !after->second.active) {
        changes.push_back({DisconnectEvent(before->second.remote), after->first});
      }
      if (before->second.locked != after->second.locked) {
        changes.push_back(
            {after->second.locked ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK, after->first});
      }
      ++before;
      ++after;
    }
  }
  last_ = std::move(now);
  return changes;
}
