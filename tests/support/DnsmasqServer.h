// dnsmasq serving on addresses of the calling thread's network namespace
// (the test's own), in the foreground, without the host's configuration,
// hosts file or resolv.conf; stopped when the object goes.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/PipedChild.h"

class DnsmasqServer {
 public:
  static constexpr char kProgram[] = "/usr/sbin/dnsmasq";

  // Listens on port 53 of every address of `listen`; `options` are further
  // dnsmasq options ("--address=/corp.test/10.9.9.9", ...). Waits until it
  // serves.
  DnsmasqServer(const std::vector<std::string>& listen, const std::vector<std::string>& options) {
    if (access(kProgram, X_OK) != 0) return;
    std::string command = std::string("exec ") + kProgram +
                          " --keep-in-foreground --conf-file=/dev/null --no-hosts"
                          " --bind-interfaces --pid-file= --log-facility=-";
    for (const std::string& address : listen) command += " --listen-address=" + address;
    for (const std::string& option : options) command += " " + option;
    child_ = std::make_unique<PipedChild>(
        std::vector<std::string>{"/bin/sh", "-c", command + " 2>&1"});
    ok_ = child_->started() && !child_->WaitForText("started, version").empty();
  }

  // False when dnsmasq is missing (scripts/install-deps installs it) or did
  // not start; Output() tells why.
  bool ok() const { return ok_; }
  std::string Output() const { return child_ ? child_->Output() : "no " + std::string(kProgram); }

 private:
  std::unique_ptr<PipedChild> child_;
  bool ok_ = false;
};
