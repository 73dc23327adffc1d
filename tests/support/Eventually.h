// Waits (generously) until a condition holds, for tests whose condition
// has no notification of its own.
#pragma once

#include <chrono>
#include <thread>

// Polls `done` every millisecond for up to 10 s; false when it never held.
template <typename Done>
bool Eventually(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
