// The bookkeeping behind PostSyncCommand: a thread that sent a command waits
// here for the event that answers it, matched by the uuid of their payloads.
//
// Requester:  Add(request), queue the request, Wait(request, answer, ms).
// Worker:     Notify(event) for every event before any delivery; an event it
//             takes (true) answers a pending request and reaches no module.
// Stop:       Shutdown releases every waiter with kFailed.
//
// Registering before queuing makes an early answer safe: it is stored and
// its signal kept until the requester waits. Every operation may be called
// from any thread; the table's mutex is never held while waiting.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/WaitObject.h"
#include "korva/sdk/KoMsg.h"

namespace korva {

class SyncHelper {
 public:
  // Results of Wait.
  static constexpr int kAnswered = 0;
  static constexpr int kTimeout = 2;
  static constexpr int kFailed = 3;

  // Registers `request` under its payload's uuid. A pending entry of that
  // uuid is replaced, and its waiter released with kFailed. A request
  // without a uuid is logged and not registered.
  void Add(const KoMsg& request);
  // Waits up to `timeout_ms` (0 checks once, -1 waits without limit) for the
  // answer of `request` and removes its entry. kAnswered hands the answer
  // over in `answer`; kTimeout; kFailed when the request has no uuid, is not
  // pending, was released by Shutdown, or the helper is shutting down.
  int Wait(const KoMsg& request, KoMsg& answer, int timeout_ms);
  // Stores a copy of `event` as the answer of the pending request with its
  // uuid, replacing an earlier answer, and wakes the requester. False when
  // no request with that uuid is pending.
  bool Notify(const KoMsg& event);
  // Marks the helper as shutting down, then ReleaseAll. Later requests are
  // still registered; their waits end by time-out or with kFailed.
  void Shutdown();
  // Wakes every waiter, which then returns kFailed, and empties the table.
  void ReleaseAll();
  // Forgets the entry of `uuid` without waking its waiter.
  void Remove(const std::string& uuid);

 private:
  struct Entry {
    std::shared_ptr<WaitObject> wait_object;
    // Empty (no payload) until an answer is stored.
    KoMsg answer;
  };

  std::atomic<bool> shutting_down_{false};
  std::mutex mutex_;
  std::map<std::string, Entry> table_;
};

}  // namespace korva
