// RSA key pairs made ahead of time for the leaves of the local CA, so that
// signing a leaf waits for no key generation (a 2048-bit pair takes from a
// tenth of a second to seconds).
//
// Once started, background threads at idle priority keep up to `capacity`
// pairs ready and refill the pool as pairs are taken. Take hands out a
// ready pair, or makes one on the caller's thread when none is ready. Every
// pair goes out once. Stopping (and destruction) abandons a generation in
// progress and joins the threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "security/cert/CertUtils.h"

class RsaKeyPool {
 public:
  struct Limits {
    int bits = 2048;
    size_t capacity = 32;
    size_t threads = DefaultThreads();
  };
  // A quarter of the logical processors, 1 to 4.
  static size_t DefaultThreads();

  explicit RsaKeyPool(Limits limits);
  ~RsaKeyPool();
  RsaKeyPool(const RsaKeyPool&) = delete;
  RsaKeyPool& operator=(const RsaKeyPool&) = delete;

  // Starts the refill threads; later calls do nothing.
  void Start();
  // Stops and joins the refill threads; the pool stays usable through Take.
  void Stop();
  // A ready pair, else a new one; null when generation fails.
  CertUtils::PKeyPtr Take();
  // The pairs ready now.
  size_t Ready();
  // Stop without leaving the list of running pools (which exit walks).
  void Halt();

 private:
  void Refill();
  // A new pair; null when it fails or the pool stops meanwhile.
  CertUtils::PKeyPtr Generate(bool abandonOnStop);

  const Limits m_limits;
  std::mutex m_mutex;
  std::condition_variable m_wanted;
  std::deque<CertUtils::PKeyPtr> m_ready;
  // Pairs being made by the refill threads.
  size_t m_making = 0;
  bool m_started = false;
  std::atomic<bool> m_stopping{false};
  std::mutex m_haltMutex;
  std::vector<std::thread> m_threads;
};
