// A cgroup v2 folder of the test's own under the machine's cgroup2 mount
// (found in /proc/self/mountinfo), removed at the end; never the root.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// The cgroup v2 mount point; empty when there is none.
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

class TestCgroup {
 public:
  explicit TestCgroup(const std::string& prefix) {
    const std::string mount = Cgroup2Mount();
    if (mount.empty()) return;
    path_ = mount + "/" + prefix + "-" + std::to_string(getpid());
    if (mkdir(path_.c_str(), 0755) != 0) path_.clear();
  }
  ~TestCgroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  TestCgroup(const TestCgroup&) = delete;
  TestCgroup& operator=(const TestCgroup&) = delete;

  // Empty when it could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
