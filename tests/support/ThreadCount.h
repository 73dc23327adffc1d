// The threads of a process, from /proc/<pid>/task: their names and number.
//
// A thread that has been joined may still be listed for a moment: join
// returns once the thread has let go of its memory, before the kernel has
// finished its exit. Threads on their way out (PF_EXITING) are left out, so
// a look right after a join does not see the thread joined.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The name of the log's console writer thread (ConsoleWriter), which starts
// with the first lines logged close together, whatever code logs them.
inline constexpr char kLogWriterThreadName[] = "korva-log";

// True when the task of `task_dir` has begun its exit.
inline bool TaskExiting(const std::string& task_dir) {
  constexpr unsigned long kPfExiting = 0x4;
  std::string stat;
  std::getline(std::ifstream(task_dir + "/stat"), stat);
  const size_t name_end = stat.rfind(')');
  // Gone already, or unreadable: not a thread that runs.
  if (name_end == std::string::npos) return true;
  // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags.
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 0; i < 7 && fields >> field; ++i) {
  }
  return (std::strtoul(field.c_str(), nullptr, 10) & kPfExiting) != 0;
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
    const std::string task = tasks + "/" + entry->d_name;
    if (TaskExiting(task)) continue;
    std::string name;
    std::getline(std::ifstream(task + "/comm"), name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Not counting the log's console writer.
inline size_t ThreadCount() {
  size_t count = 0;
  for (const std::string& name : ThreadNames()) count += name != kLogWriterThreadName ? 1 : 0;
  return count;
}

// How many of this process's threads are named `name`. A thread names itself
// once it runs, so one just started may not be counted yet.
inline size_t ThreadsNamed(const std::string& name) {
  size_t count = 0;
  for (const std::string& each : ThreadNames()) count += each == name ? 1 : 0;
  return count;
}
