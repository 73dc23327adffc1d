// Runs a list of tasks once a due time has passed after Start, and after
// that once every period when the period is not 0.
//
// The tasks run on a worker thread of the timer, never on the thread that
// called Start, one after another in the order they were added; every expiry
// runs each task once. Stop waits for an expiry that is running to finish.
// A task may call Stop or Start of its own timer, or destroy it: the call
// then does not wait for the running expiry, and the tasks after the caller
// in that expiry do not run.
//
// Calling order: AddTask once or more, Start; Stop (the destructor stops
// too). Stop destroys the tasks, so a timer armed again gets its tasks again:
// Stop, ChangeDueTime, AddTask, Start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class MultitaskFixedPeriodTimer {
 public:
  using Task = std::function<void()>;

  MultitaskFixedPeriodTimer(uint32_t period_ms, uint32_t due_time_ms);
  ~MultitaskFixedPeriodTimer();
  MultitaskFixedPeriodTimer(const MultitaskFixedPeriodTimer&) = delete;
  MultitaskFixedPeriodTimer& operator=(const MultitaskFixedPeriodTimer&) = delete;

  // Appends `task` to the list. An empty callable is ignored.
  void AddTask(Task task);
  // Arms the timer to expire once the due time has passed. An armed timer is
  // disarmed first, so only the new arming fires. False when no worker
  // thread could be started.
  bool Start();
  // Stores the due time; an armed timer is re-armed to expire once it has
  // passed from now. A stopped timer uses it at the next Start.
  void ChangeDueTime(uint32_t due_time_ms);
  // Disarms the timer, waits for running tasks (see above) and destroys the
  // tasks.
  void Stop();

 private:
  struct TaskList;
  struct Arming;

  // Ends the current arming, if any.
  void Disarm();
  // The worker of one arming. It holds only what it shares with the timer,
  // so a task may destroy the timer while the worker still runs.
  static void Run(std::shared_ptr<Arming> arming, std::shared_ptr<TaskList> tasks,
                  uint32_t period_ms);

  std::mutex mu_;  // guards the fields below; never held while waiting for the worker
  const uint32_t period_ms_;
  uint32_t due_time_ms_;
  std::shared_ptr<TaskList> tasks_;
  std::shared_ptr<Arming> arming_;
  std::thread worker_;
};
