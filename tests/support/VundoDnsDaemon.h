// vundoDrv from the stage serving the DNS redirect device for one cgroup.
// It runs in the process's own network namespace (its process monitor needs
// the initial one) with its DNS loopback program, and the routes it would
// tag by, in the calling thread's; it stops in order (SIGTERM) at the end.
// The including target defines KORVA_STAGE_DIR.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/NetworkNamespace.h"
#include "support/PipedChild.h"

// The started daemon; null when it did not start (`*output` then holds what
// it printed). `extra` are further arguments ("--trace", FILE, ...).
inline std::unique_ptr<PipedChild> StartVundoDnsDaemon(const std::string& cgroup,
                                                       const std::vector<std::string>& extra = {},
                                                       std::string* output = nullptr) {
  const std::string netns = ThreadNetworkNamespacePath();
  std::vector<std::string> argv = {std::string(KORVA_STAGE_DIR) + "/vundoDrv",
                                   "--cgroup",
                                   cgroup,
                                   "--dns-netns",
                                   netns,
                                   "--route-netns",
                                   netns,
                                   "--tag-interfaces",
                                   ""};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::unique_ptr<PipedChild> daemon;
  const bool started =
      RunInProcessNetworkNamespace([&] { daemon = std::make_unique<PipedChild>(argv, SIGTERM); });
  if (!started || !daemon) {
    return nullptr;
  }
  if (daemon->WaitForPrefix("vundoDrv: started").empty()) {
    if (output != nullptr) *output = daemon->Output();
    return nullptr;
  }
  return daemon;
}
