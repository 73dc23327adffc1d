#include "platform/TokenPrivileges.h"

#include "platform/LastError.h"

namespace {

constexpr std::u16string_view kPrivilegeNames[] = {
    u"SeAssignPrimaryTokenPrivilege",
    u"SeAuditPrivilege",
    u"SeBackupPrivilege",
    u"SeChangeNotifyPrivilege",
    u"SeCreateGlobalPrivilege",
    u"SeCreatePagefilePrivilege",
    u"SeCreatePermanentPrivilege",
    u"SeCreateSymbolicLinkPrivilege",
    u"SeCreateTokenPrivilege",
    u"SeDebugPrivilege",
    u"SeDelegateSessionUserImpersonatePrivilege",
    u"SeEnableDelegationPrivilege",
    u"SeImpersonatePrivilege",
    u"SeIncreaseBasePriorityPrivilege",
    u"SeIncreaseQuotaPrivilege",
    u"SeIncreaseWorkingSetPrivilege",
    u"SeLoadDriverPrivilege",
    u"SeLockMemoryPrivilege",
    u"SeMachineAccountPrivilege",
    u"SeManageVolumePrivilege",
    u"SeProfileSingleProcessPrivilege",
    u"SeRelabelPrivilege",
    u"SeRemoteShutdownPrivilege",
    u"SeRestorePrivilege",
    u"SeSecurityPrivilege",
    u"SeShutdownPrivilege",
    u"SeSyncAgentPrivilege",
    u"SeSystemEnvironmentPrivilege",
    u"SeSystemProfilePrivilege",
    u"SeSystemtimePrivilege",
    u"SeTakeOwnershipPrivilege",
    u"SeTcbPrivilege",
    u"SeTimeZonePrivilege",
    u"SeTrustedCredManAccessPrivilege",
    u"SeUndockPrivilege",
};

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

uint32_t TokenPrivileges::Enable(std::u16string_view name) {
  for (std::u16string_view known : kPrivilegeNames) {
    if (EqualIgnoringCase(known, name)) return ERROR_SUCCESS;
  }
  return ERROR_NO_SUCH_PRIVILEGE;
}
