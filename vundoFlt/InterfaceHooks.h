// The network interfaces whose frames carry layer-2 tags: a tc egress
// program inserts them and an XDP program strips them. An interface is
// "IFNAME" in the daemon's own network namespace or "NETNS-PATH:IFNAME",
// attached from a thread that enters that namespace.
//
// The XDP program is attached in generic (skb) mode as a link this
// process holds; the tc filter sits on a clsact qdisc the daemon creates
// when there is none, and both go when the hooks are detached. While the
// tc program is attached, the interface's gso_max_segs is 1 (see
// GsoSegments); the value before comes back at detach.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ScopedFd.h"

class InterfaceHooks {
 public:
  struct Interface {
    std::string netns;  // empty: the daemon's own namespace
    std::string name;
  };

  // A comma-separated list; an empty list names no interface. False, with
  // `*error` set, for an entry without a name.
  static bool Parse(const std::string& list, std::vector<Interface>* out, std::string* error);
  // Every interface of the daemon's namespace but the loopback ones.
  static std::vector<Interface> NonLoopback();

  explicit InterfaceHooks(std::vector<Interface> interfaces);
  ~InterfaceHooks();
  InterfaceHooks(const InterfaceHooks&) = delete;
  InterfaceHooks& operator=(const InterfaceHooks&) = delete;

  // Attaches the program to every interface, or detaches it; an attach
  // that fails on one interface undoes the others and answers false.
  bool AttachEgress(int program, bool attach);
  bool AttachXdp(int program, bool attach);

 private:
  struct Attached {
    int ifindex = 0;
    bool createdQdisc = false;
    uint32_t gsoSegmentsBefore = 0;  // 0: left as it was
  };

  void DetachEgress();
  void DetachXdp();

  const std::vector<Interface> interfaces_;
  std::vector<Attached> egress_;
  std::vector<ScopedFd> xdp_;  // the XDP links
};
