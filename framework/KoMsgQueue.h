// The unbounded job queue of a module manager (and of module bases): first
// in, first out, many producers, one consumer.
//
// Once stopped, the queue still takes messages but hands none out again.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "korva/sdk/KoMsg.h"

namespace korva {

class KoMsgQueue {
 public:
  // Appends `msg` and wakes every waiter. Never blocks beyond the mutex.
  void Push(KoMsg msg);
  // Sets the stop flag and wakes every waiter.
  void Stop();
  // Blocks until a message is queued or the queue is stopped; true when a
  // message is there and the queue is not stopped.
  bool Wait();
  // Moves the front message into `msg`; false when the queue is empty or
  // stopped.
  bool TryPop(KoMsg& msg);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<KoMsg> queue_;
  bool stopped_ = false;
};

}  // namespace korva
