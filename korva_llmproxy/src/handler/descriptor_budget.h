// The client connections the process's descriptor limit leaves room for.
//
// A proxied connection holds kDescriptorsPerConnection descriptors while it
// is served and kept alive. Had the proxy more connections than the limit
// allows, the next ones would be accepted and then fail inside a request
// (a name lookup or an upstream connect ending in EMFILE); held to the
// descriptors instead, the clients beyond wait in the kernel's accept
// queue like any over proxy.max_connections, and the idle ones make room.
#pragma once

#include <cstdint>

namespace korva::handler {

// The client's socket and its upstream's. The client's end is watched on
// its own socket; only a pipelining client, whose next request sits unread
// during an exchange, has an epoll set for that exchange, taken from the
// share kept for the rest of the process.
inline constexpr uint64_t kDescriptorsPerConnection = 2;

// The connections `descriptor_limit` leaves room for, after a share for
// the rest of the process (logs, IPC, the dashboard, name lookups); at
// least one.
uint64_t connections_within(uint64_t descriptor_limit);

// `max_connections` (zero: no bound of its own) held to what
// `descriptor_limit` (zero: none known) leaves room for.
uint64_t bounded_connection_limit(uint64_t max_connections, uint64_t descriptor_limit);

// The process's soft RLIMIT_NOFILE; zero when there is none.
uint64_t descriptor_limit();

}  // namespace korva::handler
