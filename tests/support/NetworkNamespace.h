// A network namespace of the test's own, for tests that need port 53,
// test addresses or interfaces of their own. Needs root.
#pragma once

#include <functional>
#include <string>

// Runs `body` on a thread of its own inside a new network namespace whose
// loopback is up. Threads and child processes that `body` starts share the
// namespace; it goes away with the last of them. False when the namespace
// could not be made (then `body` does not run).
bool RunInNetworkNamespace(const std::function<void()>& body);

// Moves the calling thread into a new network namespace whose loopback is
// up and whose link "kin0" (MAC 02:00:00:00:00:07) holds 192.0.2.10/24 with
// the default route via 192.0.2.1, so the machine's address and MAC address
// are known. Threads started afterwards share it: call it before anything
// starts threads. Only the first call of the process moves; later calls
// report that first outcome.
bool EnterNetworkWithDefaultRoute();

// Runs `ip` with the blank-separated `arguments`, without a shell, in the
// calling thread's namespaces; true on exit status 0.
bool RunIp(const std::string& arguments);

// Waits (up to 10 s) until a datagram sent to `address` is delivered locally.
// An IPv6 address is listed as soon as `ip addr add` returns, but its local
// route is installed later from a kernel work queue; until then datagrams to
// it leave through the prefix route and are lost.
bool WaitUntilLocallyDeliverable(const std::string& address);

// The namespace file of the calling thread's network namespace.
std::string ThreadNetworkNamespacePath();

// Runs `body` in the process's own network namespace (its main thread's),
// then returns the calling thread to its namespace: for starting a program
// that must run outside the test's namespace. False when either switch
// fails (`body` has not run, or the thread could not return).
bool RunInProcessNetworkNamespace(const std::function<void()>& body);
