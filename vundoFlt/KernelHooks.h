// The kernel side of the filter engine's layers: small eBPF programs
// attached to one cgroup v2 folder, observing the sockets of the
// processes in it. Each event they write to their ring buffer becomes a
// classify call at its layer (the process id is the tgid of the task, the
// endpoint handle the socket's cookie), so the driver's own classify code
// fills its tables.
//
// A layer's programs are attached while the engine holds a live filter at
// it (SetHookAttacher). The MAC-frame layers' programs go on the tag
// interfaces instead: tc egress inserts, XDP strips. The tag interfaces
// are the configured ones and, while authorisation rules are held, those
// through which `routeNetns` routes to the rules' addresses. Every cgroup and XDP
// attachment is a link this process holds and nothing is pinned; only the
// tc filter (and the interface's gso_max_segs) outlives a daemon that dies
// without detaching it, and the record of the tag interfaces lists those.
#pragma once

#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/FilterEngine.h"
#include "platform/ScopedFd.h"
#include "vundoFlt/DriverMessages.h"
#include "vundoFlt/InterfaceHooks.h"
#include "vundoFlt/bpf/vundo_bpf.h"

struct vundo_observe;
struct vundo_tag_strip;
struct vundo_event;
struct bpf_program;
struct bpf_link;
struct ring_buffer;

class KernelHooks {
 public:
  // Loads the programs for the cgroup v2 folder `cgroup` and the tag
  // interfaces; `routeNetns` is the namespace file whose routes name the
  // authorisation rules' interfaces (empty: the daemon's own); `record`
  // (may be null) gets the interfaces the tag programs change. Null, with
  // `*error` set, when the folder is not a cgroup v2 folder or the programs
  // cannot be loaded (not root, no BPF).
  static std::unique_ptr<KernelHooks> Open(const std::string& cgroup,
                                           std::vector<InterfaceHooks::Interface> interfaces,
                                           const std::string& routeNetns, TagRecord* record,
                                           std::string* error);
  // Detaches everything and stops the event thread.
  ~KernelHooks();
  KernelHooks(const KernelHooks&) = delete;
  KernelHooks& operator=(const KernelHooks&) = delete;

  // Attaches (or detaches) the programs of `layer`; false when the kernel
  // refuses. Layers without programs succeed with nothing to do.
  bool Attach(wfp::Layer layer, bool attach);

  // The tables the redirect and tag programs decide from.
  void SetProcess(const DriverMessages::ProcessRecord& record);
  void SetRules(const void* rules, size_t size);
  void SetAuthzRules(const void* rules, size_t size);
  // Also keys the TCP listeners `pid` holds already.
  void SetClientPid(uint32_t pid);
  // Takes in every event written so far.
  void Drain();

 private:
  KernelHooks(ScopedFd cgroup, vundo_observe* skeleton, vundo_tag_strip* strip,
              std::vector<InterfaceHooks::Interface> interfaces, std::string routeNetns,
              TagRecord* record);
  bool AttachToCgroup(const std::vector<bpf_program*>& programs, bool attach);
  void Poll();
  static int OnEvent(void* self, void* data, size_t size);
  // Keeps the kernel's "sources" map free of closed TCP sockets.
  void TrackSource(const vundo_event& event);
  void KeyListenersOf(uint32_t pid);

  const ScopedFd cgroup_;
  vundo_observe* const skeleton_;
  vundo_tag_strip* const strip_;
  InterfaceHooks interfaces_;
  const std::string routeNetns_;
  ring_buffer* ring_ = nullptr;
  std::mutex ringMutex_;  // one consumer of the ring at a time
  // The kernel's "sources" entries by socket cookie, to remove at release.
  std::map<uint64_t, vundo_source_key> sourceKeys_;
  // The fork program's link: children get their records at the fork.
  bpf_link* fork_ = nullptr;
  // Each program's link and the number of layers that want it.
  std::map<bpf_program*, std::pair<bpf_link*, int>> links_;
  uint64_t lost_ = 0;
  // Written once to end the event thread, which otherwise sleeps until
  // the ring holds events.
  ScopedFd stop_;
  std::thread thread_;
};
