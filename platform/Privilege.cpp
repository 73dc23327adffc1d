#include "platform/Privilege.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/LastError.h"

namespace {

constexpr uint32_t kErrorNoSuchPrivilege = 1313;

const std::map<std::string, std::vector<int>>& Capabilities() {
  static const std::map<std::string, std::vector<int>> table = {
      {"SeTakeOwnershipPrivilege", {CAP_CHOWN}},
      {"SeRestorePrivilege", {CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_FOWNER}},
      {"SeBackupPrivilege", {CAP_DAC_READ_SEARCH}},
  };
  return table;
}

}  // namespace

Privilege::Result Privilege::Enable(const std::string& name) {
  auto found = Capabilities().find(name);
  if (found == Capabilities().end()) {
    SetLastError(kErrorNoSuchPrivilege);
    return Result::kUnknownName;
  }
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) {
    SetLastErrorFromErrno(errno);
    return Result::kReadFailed;
  }
  for (int cap : found->second) {
    const uint32_t bit = 1u << (cap % 32);
    const int word = cap / 32;
    if (data[word].permitted & bit) data[word].effective |= bit;
  }
  if (syscall(SYS_capset, &header, data) != 0) {
    SetLastErrorFromErrno(errno);
    return Result::kAdjustFailed;
  }
  return Result::kEnabled;
}
