#include "vundoFlt/KernelMirror.h"

namespace KernelMirror {

namespace {
Sink g_sink;
}  // namespace

void SetSink(Sink sink) { g_sink = std::move(sink); }

void Process(const DriverMessages::ProcessRecord& record) {
  if (g_sink.process) g_sink.process(record);
}
void Rules(const DriverMessages::RedirectRules& rules) {
  if (g_sink.rules) g_sink.rules(rules);
}
void AuthzRules(const DriverMessages::AuthzRules& rules) {
  if (g_sink.authzRules) g_sink.authzRules(rules);
}
void ClientPid(uint32_t pid) {
  if (g_sink.clientPid) g_sink.clientPid(pid);
}
void Drain() {
  if (g_sink.drain) g_sink.drain();
}

}  // namespace KernelMirror
