#include "platform/MitigationPolicy.h"

#include <sys/prctl.h>

#include <cerrno>

#include "platform/LastError.h"

namespace {

// From linux/prctl.h of Linux 6.3, which Debian 12's headers predate.
constexpr int kSetMdwe = 65;
constexpr unsigned long kMdweRefuseExecGain = 1;

}  // namespace

bool MitigationPolicy::ProhibitDynamicCode() {
  if (prctl(kSetMdwe, kMdweRefuseExecGain, 0L, 0L, 0L) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}
