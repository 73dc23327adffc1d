// The network interfaces whose frames carry layer-2 tags: a tc egress
// program inserts them and an XDP program strips them. An interface is
// "IFNAME" in the daemon's own network namespace or "NETNS-PATH:IFNAME",
// attached from a thread that enters that namespace.
//
// The interfaces are those configured (the adapter settings, fixed at
// start) and those asked for while the daemon runs (the interfaces that
// route to the authorisation rules' addresses); the attached programs
// follow the set as it changes. None are configured by default.
//
// The XDP program is attached in generic (skb) mode as a link this
// process holds; the tc filter sits on a clsact qdisc the daemon creates
// when there is none, and both go when the hooks are detached. While the
// tc program is attached, the interface's gso_max_segs is 1 (see
// GsoSegments); the value before comes back at detach.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ScopedFd.h"

class InterfaceHooks {
 public:
  struct Interface {
    std::string netns;  // empty: the daemon's own namespace
    std::string name;
    bool operator==(const Interface& other) const {
      return netns == other.netns && name == other.name;
    }
  };

  // A comma-separated list; an empty list names no interface. False, with
  // `*error` set, for an entry without a name.
  static bool Parse(const std::string& list, std::vector<Interface>* out, std::string* error);
  // The interface through which the namespace `netns` (empty: the
  // daemon's) routes to `address` (`family` AF_INET or AF_INET6, network
  // order). None for a loopback route or an unroutable address; nothing
  // is sent.
  static std::optional<Interface> RouteTo(const std::string& netns, int family,
                                          const uint8_t* address);

  explicit InterfaceHooks(std::vector<Interface> configured);
  ~InterfaceHooks();
  InterfaceHooks(const InterfaceHooks&) = delete;
  InterfaceHooks& operator=(const InterfaceHooks&) = delete;

  // Attaches the program to every interface of the set, or detaches it; an
  // attach that fails on one interface undoes the others and answers false.
  bool AttachEgress(int program, bool attach);
  bool AttachXdp(int program, bool attach);
  // Replaces the interfaces asked for beside the configured ones. The
  // programs attached now go on the new ones and leave those no longer in
  // the set; an interface that refuses them is left without.
  void SetRequested(std::vector<Interface> requested);
  // The interfaces that carry the egress program now.
  std::vector<Interface> Tagging() const;

 private:
  struct Hooked {
    Interface interface;
    bool egress = false;
    int ifindex = 0;
    bool createdQdisc = false;
    uint32_t gsoSegmentsBefore = 0;  // 0: left as it was
    ScopedFd xdp;                    // the XDP link
  };

  std::vector<Interface> Wanted() const;
  bool HookEgress(Hooked* hooked);
  void UnhookEgress(Hooked* hooked);
  bool HookXdp(Hooked* hooked);
  Hooked* Find(const Interface& interface);
  // Drops the entries that hold nothing.
  void Prune();

  const std::vector<Interface> configured_;
  mutable std::mutex mutex_;
  std::vector<Interface> requested_;
  int egressProgram_ = -1;  // attached while not -1
  int xdpProgram_ = -1;
  std::vector<Hooked> hooked_;
};
