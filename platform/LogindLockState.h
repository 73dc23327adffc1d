// Whether a logind session is locked: its LockedHint, which the session's
// screen locker sets through logind and which logind keeps only on the
// system bus (org.freedesktop.login1.Session at
// /org/freedesktop/login1/session/<id>), not in its session records.
//
// The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the system bus.
// The connection is made at the first question and made again after it
// failed. One thread uses an instance at a time.
#pragma once

#include <optional>
#include <string>

struct sd_bus;

class LogindLockState {
 public:
  LogindLockState() = default;
  ~LogindLockState();
  LogindLockState(const LogindLockState&) = delete;
  LogindLockState& operator=(const LogindLockState&) = delete;

  // The LockedHint of logind session `logind_id` ("2", "c3"); none when the
  // bus or the session cannot be reached.
  std::optional<bool> Locked(const std::string& logind_id);

 private:
  sd_bus* bus_ = nullptr;
};
