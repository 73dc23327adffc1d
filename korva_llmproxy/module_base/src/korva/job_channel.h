// An unbounded first-in, first-out channel of jobs: many senders, one
// receiver that blocks while it is empty. Sending never waits for room.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "korva/job.h"

namespace korva {

class JobChannel {
 public:
  // Takes `job` into the queue (moving from it); false, leaving it as it
  // was, once the channel is closed
  // or its receiver is gone.
  bool send(Job& job);
  // The next job; waits while the channel is open and empty. Nothing once
  // it is closed and empty.
  std::optional<Job> receive();
  // No job is sent after this; the receiver still gets those queued.
  void close();
  // The receiver leaves: later sends fail.
  void drop_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace korva
