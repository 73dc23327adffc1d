// The clsact egress hook of an interface and a filter's place on it, as
// libbpf's tc calls take them: the tag programs and the DNS device's
// loopback program (on kernels without tcx) each keep a place of their own.
#pragma once

#include <bpf/libbpf.h>

#include <cstdint>

inline bpf_tc_hook TcEgressHook(int ifindex) {
  bpf_tc_hook hook{};
  hook.sz = sizeof(hook);
  hook.ifindex = ifindex;
  hook.attach_point = BPF_TC_EGRESS;
  return hook;
}

// The filter at `handle` and `priority`; `program` 0 to detach or query.
inline bpf_tc_opts TcFilterOptions(uint32_t handle, uint32_t priority, int program) {
  bpf_tc_opts options{};
  options.sz = sizeof(options);
  options.handle = handle;
  options.priority = priority;
  options.prog_fd = program;
  return options;
}

