// Two network namespaces of the test's own joined by a veth pair, and a
// cgroup of its own; programs run in the cgroup and the first namespace.
// All of it is removed at the end. Needs root.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ScopedFd.h"
#include "support/TestCgroup.h"

class VethRig {
 public:
  // Namespaces "korva-<tag>a<pid>" and "korva-<tag>b<pid>", the pair's ends
  // named `first` and `second` in them, both up with their loopbacks.
  VethRig(const std::string& tag, const std::string& first, const std::string& second)
      : cgroup_("korva-" + tag) {
    const std::string id = std::to_string(getpid());
    names_[0] = "korva-" + tag + "a" + id;
    names_[1] = "korva-" + tag + "b" + id;
    ok_ = !cgroup_.path().empty() && Run("ip netns add " + names_[0]) &&
          Run("ip netns add " + names_[1]) &&
          Ip(0, "link add " + first + " type veth peer name " + second + " netns " + names_[1]) &&
          Ip(0, "link set lo up") && Ip(1, "link set lo up") && Ip(0, "link set " + first + " up") &&
          Ip(1, "link set " + second + " up");
  }
  ~VethRig() {
    Run("ip netns del " + names_[0] + " 2>/dev/null");
    Run("ip netns del " + names_[1] + " 2>/dev/null");
  }
  VethRig(const VethRig&) = delete;
  VethRig& operator=(const VethRig&) = delete;

  bool ok() const { return ok_; }
  const std::string& cgroup() const { return cgroup_.path(); }
  const std::string& name(int side) const { return names_[side]; }
  std::string path(int side) const { return "/run/netns/" + names_[side]; }

  static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
  // `ip -n <namespace> <arguments>`.
  bool Ip(int side, const std::string& arguments) const {
    return Run("ip -n " + names_[side] + " " + arguments);
  }
  // A command line run inside a namespace.
  bool In(int side, const std::string& command) const {
    return Run("ip netns exec " + names_[side] + " " + command);
  }

  // The argument vector that runs `argv` in the cgroup and the first
  // namespace. The cgroup is joined first: `ip netns exec` mounts a /sys of
  // the namespace, where the cgroup folders are not.
  std::vector<std::string> InFirst(std::vector<std::string> argv) const {
    argv.insert(argv.begin(),
                {"/bin/sh", "-c",
                 "echo $$ > " + cgroup_.path() + "/cgroup.procs && exec /usr/sbin/ip netns exec " +
                     names_[0] + " \"$@\"",
                 "sh"});
    return argv;
  }

  // Starts `body` on a thread that enters a namespace; `body` learns
  // whether it got there.
  std::thread Thread(int side, std::function<void(bool entered)> body) const {
    return std::thread([path = path(side), body = std::move(body)] {
      ScopedFd ns(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      body(ns.valid() && setns(ns.get(), CLONE_NEWNET) == 0);
    });
  }
  // Runs `body` inside a namespace and waits for it; false when the
  // namespace could not be entered (then `body` did not run).
  bool RunIn(int side, const std::function<void()>& body) const {
    bool in = false;
    Thread(side, [&](bool entered) {
      in = entered;
      if (entered) body();
    }).join();
    return in;
  }

 private:
  TestCgroup cgroup_;
  std::string names_[2];
  bool ok_ = false;
};
