// What the kernel programs decide from, kept equal to the driver's tables:
// each process's record (its flags and tag), the redirect and
// authorisation rules and the process-port client's pid. The components report their changes here; the daemon
// points the sink at its kernel hooks (no sink: nothing to keep).
#pragma once

#include <cstdint>
#include <functional>

#include "vundoFlt/DriverMessages.h"

namespace KernelMirror {

struct Sink {
  // A record of flags 0 is gone.
  std::function<void(const DriverMessages::ProcessRecord& record)> process;
  std::function<void(const DriverMessages::RedirectRules& rules)> rules;
  std::function<void(const DriverMessages::AuthzRules& rules)> authzRules;
  std::function<void(uint32_t pid)> clientPid;
  // Takes in every event the kernel has written so far.
  std::function<void()> drain;
};

// Set before the driver loads and cleared after it unloads.
void SetSink(Sink sink);

void Process(const DriverMessages::ProcessRecord& record);
void Rules(const DriverMessages::RedirectRules& rules);
void AuthzRules(const DriverMessages::AuthzRules& rules);
void ClientPid(uint32_t pid);
void Drain();

}  // namespace KernelMirror
