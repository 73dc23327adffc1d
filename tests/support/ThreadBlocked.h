// Waits until a thread of this process sleeps in the kernel (state 'S' in
// /proc), e.g. blocked on a condition variable. Tests use it instead of a
// guessed sleep when they must act only once another thread is waiting.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// True once thread `tid` is asleep; false if it is not after `limit`.
inline bool WaitUntilThreadBlocks(pid_t tid,
                                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string stat_path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(stat_path);
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses.
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}
