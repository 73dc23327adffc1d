#include "support/ThreadActivity.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

bool Numeric(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

pid_t ParentOf(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string text;
  std::getline(file, text);
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 1));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

uint64_t StatusField(const std::string& status, const std::string& key) {
  const size_t at = status.find(key + ":");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + key.size() + 1, nullptr, 10);
}

}  // namespace

std::vector<pid_t> ProcessTree(const std::vector<pid_t>& roots) {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (Numeric(name)) children.emplace(ParentOf(name), static_cast<pid_t>(std::atol(name.c_str())));
  }
  std::vector<pid_t> tree;
  std::vector<pid_t> pending = roots;
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    tree.push_back(pid);
    const auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }
  return tree;
}

ActivitySample SampleThreads(const std::vector<pid_t>& pids) {
  ActivitySample sample;
  for (const pid_t pid : pids) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
      const std::string tid = entry.path().filename().string();
      if (!Numeric(tid)) continue;
      ThreadSample thread;
      thread.pid = pid;
      std::ifstream sched(entry.path() / "schedstat");
      if (!(sched >> thread.run_ns)) continue;  // gone meanwhile
      std::getline(std::ifstream(entry.path() / "comm"), thread.name);
      std::ifstream file(entry.path() / "status");
      const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      thread.switches = StatusField(status, "voluntary_ctxt_switches") +
                        StatusField(status, "nonvoluntary_ctxt_switches");
      sample[static_cast<pid_t>(std::atol(tid.c_str()))] = thread;
    }
  }
  return sample;
}

std::vector<ThreadActivity> ActivityBetween(const ActivitySample& before,
                                            const ActivitySample& after) {
  std::vector<ThreadActivity> activity;
  for (const auto& [tid, now] : after) {
    ThreadSample then;
    if (const auto it = before.find(tid); it != before.end()) then = it->second;
    ThreadActivity thread;
    thread.pid = now.pid;
    thread.tid = tid;
    thread.name = now.name;
    thread.cpu_seconds = static_cast<double>(now.run_ns - then.run_ns) / 1e9;
    thread.wakeups = now.switches - then.switches;
    activity.push_back(thread);
  }
  return activity;
}
