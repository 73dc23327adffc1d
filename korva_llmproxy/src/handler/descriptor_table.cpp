#include "handler/descriptor_table.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace korva::handler {

namespace {

// 512 KiB of kernel memory for the table; beyond it, growth is rare.
constexpr rlim_t kMostReserved = 65536;

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min(limit.rlim_max, kMostReserved);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  setrlimit(RLIMIT_NOFILE, &limit);
}

void reserve_descriptor_table() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t top = std::min(limit.rlim_cur, kMostReserved);
  if (top < 2) return;
  const int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (any < 0) return;
  // The lowest free descriptor at or above the top one: the table is grown
  // to hold it, and stays that size once it is closed.
  const int high = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(top - 1));
  if (high >= 0) ::close(high);
  ::close(any);
}

}  // namespace korva::handler
