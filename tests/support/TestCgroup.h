// A cgroup v2 folder of the test's own (never the root cgroup), and the
// programs attached to a cgroup. Needs root.
#pragma once

#include <bpf/bpf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>

#include "platform/ScopedFd.h"

// The cgroup v2 mount, from /proc/self/mountinfo.
inline std::string Cgroup2Mount() {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line);
    std::string id, parent, device, root, mount;
    fields >> id >> parent >> device >> root >> mount;
    return mount;
  }
  return "";
}

// The ids of the programs attached to a cgroup folder, over `types`.
inline std::set<uint32_t> AttachedPrograms(const std::string& cgroup,
                                           std::initializer_list<bpf_attach_type> types) {
  std::set<uint32_t> ids;
  ScopedFd folder(open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (bpf_attach_type type : types) {
    uint32_t list[64];
    uint32_t count = 64;
    uint32_t flags = 0;
    if (bpf_prog_query(folder.get(), type, 0, &flags, list, &count) == 0) {
      ids.insert(list, list + count);
    }
  }
  return ids;
}

// A cgroup of the test's own, removed at the end.
class TestCgroup {
 public:
  explicit TestCgroup(const std::string& name = "korva-test") {
    const std::string mount = Cgroup2Mount();
    if (mount.empty()) return;
    path_ = mount + "/" + name + "-" + std::to_string(getpid());
    if (mkdir(path_.c_str(), 0755) != 0) path_.clear();
  }
  ~TestCgroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  TestCgroup(const TestCgroup&) = delete;
  TestCgroup& operator=(const TestCgroup&) = delete;
  const std::string& path() const { return path_; }
  std::string procs() const { return path_ + "/cgroup.procs"; }

 private:
  std::string path_;
};
