#include "handler/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>

namespace korva::handler {

namespace {

// What the rest of the process may hold: a sixteenth of the limit, and no
// less than this.
constexpr uint64_t kLeastReserved = 256;

}  // namespace

uint64_t connections_within(uint64_t descriptor_limit) {
  const uint64_t reserved = std::max(kLeastReserved, descriptor_limit / 16);
  if (descriptor_limit <= reserved + kDescriptorsPerConnection) return 1;
  return (descriptor_limit - reserved) / kDescriptorsPerConnection;
}

uint64_t bounded_connection_limit(uint64_t max_connections, uint64_t descriptor_limit) {
  if (descriptor_limit == 0) return max_connections;
  const uint64_t room = connections_within(descriptor_limit);
  return max_connections == 0 ? room : std::min(max_connections, room);
}

uint64_t descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

}  // namespace korva::handler
