// The stand-in for the privileges of a process token.
//
// On this platform the file system's rights decide what a process may do,
// in the registry store too, so there is nothing to switch on: enabling a
// privilege checks that the name is one of the system's privilege names and
// then counts as done, as it does on Windows for a privilege the token does
// not hold.
#pragma once

#include <cstdint>
#include <string_view>

class TokenPrivileges {
 public:
  // ERROR_SUCCESS for a privilege name ("SeBackupPrivilege", any letter
  // case), ERROR_NO_SUCH_PRIVILEGE for anything else.
  static uint32_t Enable(std::u16string_view name);
};
