// The stand-in for enabling a privilege in the process token
// (LookupPrivilegeValue and AdjustTokenPrivileges).
//
// A privilege is a set of capabilities; enabling it raises those of them
// that the process holds in its permitted set into its effective set. As
// on Windows, a capability the process does not hold at all is not added
// and not reported: only a failing call is.
//
//   SeTakeOwnershipPrivilege  CAP_CHOWN
//   SeRestorePrivilege        CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_FOWNER
//   SeBackupPrivilege         CAP_DAC_READ_SEARCH
#pragma once

#include <string>

class Privilege {
 public:
  enum class Result {
    kEnabled,
    kUnknownName,    // no such privilege (last error 1313)
    kReadFailed,     // the process's capabilities cannot be read
    kAdjustFailed,   // the new effective set was refused
  };

  static Result Enable(const std::string& name);
};
