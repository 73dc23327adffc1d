// Who uses the machine: sessions and the accounts logged on in them.
//
// Sessions are those of SessionProvider (platform/SessionProvider.h): logind
// sessions, else utmp entries, else the fixed session of the setting
// KORVA_SESSION_USER. No state is kept between calls.
#pragma once

#include <cstdint>

class AccountUtils {
 public:
  // The id of the first listed session that is active, whatever its id; 0
  // when none is active or the sessions cannot be listed.
  static uint32_t GetCurrentSessionId();
};
