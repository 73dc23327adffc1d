// vundoDrv: the driver as a root daemon. Loads (DriverEntry), runs until
// SIGTERM or SIGINT, then unloads and exits 0; a failed load exits 1.
//
//   vundoDrv [--trace FILE] [--trace-level N] [--cgroup PATH] [--dns-netns PATH]
//            [--tag-interfaces LIST] [--route-netns PATH]
//
// --trace names the file the trace session writes its JSON lines to;
// --trace-level the most detailed level it takes (default 5); --cgroup the
// cgroup v2 folder whose sockets the kernel hooks observe (without it the
// network layers get no kernel events, and the DNS redirect device is not
// served); --dns-netns the network namespace file whose loopback carries the
// redirected DNS datagrams (default: the daemon's own; tests give theirs);
// --tag-interfaces the interfaces whose frames get and lose layer-2 tags
// with --cgroup, comma-separated, each IFNAME or NETNS-PATH:IFNAME (default:
// none); besides them, while authorisation rules are held, the interfaces
// that route to the rules' addresses in the namespace file --route-netns
// (default: the daemon's own).
//
// What the tag programs change on an interface (its tc filter, the clsact
// qdisc made for it, its gso_max_segs) is listed in the run folder while it
// lasts; a start first puts back what a killed daemon's list still names.
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/RuntimeFolders.h"
#include "platform/SignalPipe.h"
#include "vundoFlt/DnsRedirectDevice.h"
#include "vundoFlt/DriverTrace.h"
#include "vundoFlt/DrvLib.h"
#include "vundoFlt/KernelHooks.h"
#include "vundoFlt/KernelMirror.h"
#include "vundoFlt/TagRecord.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: vundoDrv [--trace FILE] [--trace-level 1-5] [--cgroup PATH] "
               "[--dns-netns PATH] [--tag-interfaces LIST] [--route-netns PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string traceFile;
  std::string cgroup;
  std::string dnsNetns;
  std::string routeNetns;
  std::vector<InterfaceHooks::Interface> tagInterfaces;
  long traceLevel = DriverTrace::kLevelVerbose;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
      traceFile = argv[++i];
    } else if (std::strcmp(argv[i], "--cgroup") == 0 && i + 1 < argc) {
      cgroup = argv[++i];
    } else if (std::strcmp(argv[i], "--dns-netns") == 0 && i + 1 < argc) {
      dnsNetns = argv[++i];
    } else if (std::strcmp(argv[i], "--route-netns") == 0 && i + 1 < argc) {
      routeNetns = argv[++i];
    } else if (std::strcmp(argv[i], "--tag-interfaces") == 0 && i + 1 < argc) {
      std::string error;
      if (!InterfaceHooks::Parse(argv[++i], &tagInterfaces, &error)) {
        std::fprintf(stderr, "vundoDrv: %s\n", error.c_str());
        return Usage();
      }
    } else if (std::strcmp(argv[i], "--trace-level") == 0 && i + 1 < argc) {
      char* end = nullptr;
      traceLevel = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || traceLevel < 1 || traceLevel > 5) return Usage();
    } else {
      return Usage();
    }
  }
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<SignalPipe> signals = SignalPipe::Open({SIGTERM, SIGINT});
  if (!signals) {
    std::fprintf(stderr, "vundoDrv: cannot take SIGTERM and SIGINT\n");
    return 1;
  }
  DriverTrace::SetSession(traceFile, static_cast<uint8_t>(traceLevel));
  std::string recordError;
  std::unique_ptr<TagRecord> record = TagRecord::Open(RuntimeFolders::EnsureRunDir(), &recordError);
  if (!record) {
    std::fprintf(stderr, "vundoDrv: %s\n", recordError.c_str());
    return 1;
  }
  for (const std::string& line : InterfaceHooks::RemoveLeftovers(record->left(), tagInterfaces)) {
    std::fprintf(stderr, "vundoDrv: undone what an earlier run left on %s\n", line.c_str());
  }
  record->Save({});
  std::unique_ptr<KernelHooks> hooks;
  if (!cgroup.empty()) {
    std::string error;
    hooks = KernelHooks::Open(cgroup, std::move(tagInterfaces), routeNetns, record.get(), &error);
    if (!hooks) {
      std::fprintf(stderr, "vundoDrv: %s\n", error.c_str());
      return 1;
    }
    wfp::SetHookAttacher(
        [h = hooks.get()](wfp::Layer layer, bool attach) { return h->Attach(layer, attach); });
    KernelHooks* h = hooks.get();
    KernelMirror::SetSink(
        {[h](const DriverMessages::ProcessRecord& record) { h->SetProcess(record); },
         [h](const DriverMessages::RedirectRules& rules) { h->SetRules(&rules, sizeof(rules)); },
         [h](const DriverMessages::AuthzRules& rules) { h->SetAuthzRules(&rules, sizeof(rules)); },
         [h](uint32_t pid) { h->SetClientPid(pid); }, [h] { h->Drain(); }});
  }

  DriverObject driver;
  const NTSTATUS status =
      DriverEntry(&driver, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\vundoDrv");
  if (!NT_SUCCESS(status)) {
    std::fprintf(stderr, "vundoDrv: start failed with status 0x%08X\n",
                 static_cast<uint32_t>(status));
    return 1;
  }
  std::unique_ptr<DnsRedirectDevice> dnsRedirect;
  if (!cgroup.empty()) {
    std::string error;
    dnsRedirect = DnsRedirectDevice::Start(cgroup, dnsNetns, &error);
    if (!dnsRedirect) {
      std::fprintf(stderr, "vundoDrv: %s\n", error.c_str());
      driver.driverUnload(&driver);
      return 1;
    }
  }
  std::printf("vundoDrv: started\n");
  std::fflush(stdout);

  pollfd in{signals->fd(), POLLIN, 0};
  while (signals->Take() == 0) poll(&in, 1, -1);
  dnsRedirect.reset();
  driver.driverUnload(&driver);
  wfp::SetHookAttacher(nullptr);
  KernelMirror::SetSink({});
  std::printf("vundoDrv: stopped\n");
  return 0;
}
