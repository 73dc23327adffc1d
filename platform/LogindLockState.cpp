#include "platform/LogindLockState.h"

#include <systemd/sd-bus.h>

#include <cstdlib>

LogindLockState::~LogindLockState() { sd_bus_flush_close_unref(bus_); }

std::optional<bool> LogindLockState::Locked(const std::string& logind_id) {
  if (bus_ == nullptr && sd_bus_open_system(&bus_) < 0) {
    bus_ = nullptr;
    return std::nullopt;
  }
  char* path = nullptr;
  if (sd_bus_path_encode("/org/freedesktop/login1/session", logind_id.c_str(), &path) < 0) {
    return std::nullopt;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int locked = 0;
  const int result =
      sd_bus_get_property_trivial(bus_, "org.freedesktop.login1", path,
                                  "org.freedesktop.login1.Session", "LockedHint", &error, 'b',
                                  &locked);
  std::free(path);
  const bool disconnected = sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) ||
                            sd_bus_is_open(bus_) <= 0;
  sd_bus_error_free(&error);
  if (result < 0) {
    if (disconnected) bus_ = sd_bus_flush_close_unref(bus_);
    return std::nullopt;
  }
  return locked != 0;
}
