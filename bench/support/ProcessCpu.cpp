#include "support/ProcessCpu.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ProcessStat {
  pid_t parent = 0;
  long ticks = 0;  // user and system
};

bool ReadStat(const std::string& pid, ProcessStat* out) {
  std::ifstream file("/proc/" + pid + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  const size_t end = text.rfind(')');
  if (end == std::string::npos || end + 2 > text.size()) return false;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long user = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 4) out->parent = static_cast<pid_t>(std::atol(field.c_str()));
    if (i == 14) user = std::atol(field.c_str());
    if (i == 15) out->ticks = user + std::atol(field.c_str());
  }
  return true;
}

}  // namespace

double ProcessTreeCpuSeconds(pid_t root) {
  std::map<pid_t, ProcessStat> processes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessStat stat;
    if (ReadStat(name, &stat)) processes[static_cast<pid_t>(std::atol(name.c_str()))] = stat;
  }
  if (processes.count(root) == 0) return -1;
  long ticks = 0;
  std::vector<pid_t> pending = {root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    ticks += processes[pid].ticks;
    for (const auto& [child, stat] : processes) {
      if (stat.parent == pid) pending.push_back(child);
    }
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
