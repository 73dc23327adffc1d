// The process's descriptor table, grown at start to what the proxy's
// connections may use.
//
// The kernel grows the table by doubling it as descriptors are opened, and
// while it copies the table of a multi-threaded process every thread that
// opens a descriptor (accept, socket) waits for an RCU grace period. In a
// burst of thousands of connections each doubling stalled the accept and
// every connection thread at once for tens of milliseconds.
#pragma once

namespace korva::handler {

// Raises the soft RLIMIT_NOFILE towards the hard one, to at most 65536:
// started from a shell (soft limit 1024) the proxy would otherwise have
// room for a few hundred connections. A lower hard limit stays.
void raise_descriptor_limit();

// Grows the table to the soft RLIMIT_NOFILE, at most 65536 entries; a
// failure leaves it to grow as before.
void reserve_descriptor_table();

}  // namespace korva::handler
