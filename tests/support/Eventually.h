// Waits (generously) until a condition holds, for tests whose condition
// has no notification of its own.
#pragma once

#include <chrono>
#include <thread>

// Polls `done` every `step` for up to `limit`; false when it never held.
template <typename Done>
bool Eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}
