#include "vundoFlt/DnsRedirectDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core_modules/dns/wfp_sdk.h"
#include "platform/LastError.h"
#include "platform/ScopedFd.h"
#include "vundoFlt/DnsRedirectTable.h"
#include "vundoFlt/DriverTrace.h"

std::unique_ptr<DnsRedirectDevice> DnsRedirectDevice::Start(const std::string& cgroup,
                                                            const std::string& netns,
                                                            std::string* error) {
  std::unique_ptr<DnsRedirectDevice> device(new DnsRedirectDevice());
  ScopedFd namespaceFile;
  if (!netns.empty()) {
    namespaceFile = ScopedFd(open(netns.c_str(), O_RDONLY | O_CLOEXEC));
    if (!namespaceFile.valid()) {
      *error = "cannot open the network namespace " + netns;
      return nullptr;
    }
  }
  device->hooks_ = DnsRedirectHooks::Open(
      cgroup, namespaceFile.valid() ? namespaceFile.get() : -1, getpid(), error);
  if (!device->hooks_) return nullptr;
  DnsRedirectDevice* self = device.get();
  device->endpoint_ = DeviceEndpoint::Create(
      korva::dns::kDnsRedirectDevicePath,
      [self](pid_t peer, uint32_t code, const std::vector<uint8_t>& input,
             std::vector<uint8_t>* output) { return self->Control(peer, code, input, output); },
      [self](pid_t peer) { self->Gone(peer); });
  if (!device->endpoint_) {
    *error = "the DNS redirect device cannot be served (error " +
             std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  return device;
}

uint32_t DnsRedirectDevice::Control(pid_t peer, uint32_t code, const std::vector<uint8_t>& input,
                                    std::vector<uint8_t>* output) {
  if (code != korva::dns::kDnsRedirectControlCode) return ERROR_INVALID_PARAMETER;
  std::optional<DnsRedirectRules> rules = ParseDnsRedirectTable(input);
  if (!rules) {
    DriverTrace::Event("DnsRedirect", "TableRefused",
                       {TraceProvider::Unsigned("size", input.size())});
    return ERROR_INVALID_PARAMETER;
  }
  holder_ = peer;
  hooks_->SetRules(rules->v4, rules->v6, peer);
  DriverTrace::Event("DnsRedirect", "Table",
                     {TraceProvider::Unsigned("v4", rules->v4.size()),
                      TraceProvider::Unsigned("v6", rules->v6.size()),
                      TraceProvider::Unsigned("holder", static_cast<uint64_t>(peer))});
  // The answer: the mark the redirected queries carry, for the listener.
  const uint32_t mark = hooks_->Mark();
  output->resize(sizeof(mark));
  std::memcpy(output->data(), &mark, sizeof(mark));
  return 0;
}

void DnsRedirectDevice::Gone(pid_t peer) {
  if (peer != holder_) return;
  holder_ = 0;
  hooks_->SetRules({}, {}, 0);
  DriverTrace::Event("DnsRedirect", "HolderGone",
                     {TraceProvider::Unsigned("holder", static_cast<uint64_t>(peer))});
}
