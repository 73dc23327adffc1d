// The number of threads of this process, from /proc/self/task, and the
// names of a process's threads.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// The name of the log's console writer thread (ConsoleWriter), which starts
// with the first lines logged close together, whatever code logs them.
inline constexpr char kLogWriterThreadName[] = "korva-log";

// Not counting the log's console writer.
inline size_t ThreadCount() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string name;
    std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
    if (name != kLogWriterThreadName) ++count;
  }
  closedir(dir);
  return count;
}

// The names of the threads of process `pid` ("self": this one), from
// /proc/<pid>/task/*/comm.
inline std::vector<std::string> ThreadNames(const std::string& pid = "self") {
  std::vector<std::string> names;
  const std::string tasks = "/proc/" + pid + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string name;
    std::getline(std::ifstream(tasks + "/" + entry->d_name + "/comm"), name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

// How many of this process's threads are named `name`. A thread names itself
// once it runs, so one just started may not be counted yet.
inline size_t ThreadsNamed(const std::string& name) {
  size_t count = 0;
  for (const std::string& each : ThreadNames()) count += each == name ? 1 : 0;
  return count;
}
