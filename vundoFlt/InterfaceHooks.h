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
// GsoSegments); the value before comes back at detach. The tc filter and
// that limit outlive a daemon that is killed: the record in the run folder
// (TagRecord) lists them, and the next start puts them back
// (RemoveLeftovers).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ScopedFd.h"
#include "vundoFlt/TagRecord.h"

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

  // Undoes what an earlier daemon left: on each interface of `left` (in
  // the same namespace, with the same index) its tag filter (a program
  // named "vundo_") and the clsact qdisc it made go, and its gso_max_segs
  // comes back unless something else set it since; a tag filter on a
  // `configured` interface goes too. Answers what it undid, one line an
  // interface ("NAME: tag filter removed, ..."), for the log. Called at
  // start, before other threads use libbpf.
  static std::vector<std::string> RemoveLeftovers(const std::vector<TagRecord::Entry>& left,
                                                  const std::vector<Interface>& configured);

  // `record` (may be null) is kept up to date with what the hooks change.
  InterfaceHooks(std::vector<Interface> configured, TagRecord* record);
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
    uint64_t netnsDevice = 0;        // the namespace's identity
    uint64_t netnsInode = 0;
    ScopedFd xdp;                    // the XDP link
  };

  std::vector<Interface> Wanted() const;
  bool HookEgress(Hooked* hooked);
  void UnhookEgress(Hooked* hooked);
  bool HookXdp(Hooked* hooked);
  Hooked* Find(const Interface& interface);
  // Drops the entries that hold nothing.
  void Prune();
  // Writes the interfaces that carry the egress program to the record.
  void Save();

  const std::vector<Interface> configured_;
  TagRecord* const record_;
  mutable std::mutex mutex_;
  std::vector<Interface> requested_;
  int egressProgram_ = -1;  // attached while not -1
  int xdpProgram_ = -1;
  std::vector<Hooked> hooked_;
};
