#include "korva/sdk/MultitaskFixedPeriodTimer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <system_error>

struct MultitaskFixedPeriodTimer::TaskList {
  std::mutex mu;
  // Held through shared pointers so that an expiry keeps the tasks it runs
  // alive while Stop empties the list.
  std::vector<std::shared_ptr<Task>> tasks;

  std::vector<std::shared_ptr<Task>> Snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return tasks;
  }
};

// One arming of the timer, shared by the timer and the arming's worker.
struct MultitaskFixedPeriodTimer::Arming {
  std::mutex mu;
  std::condition_variable cv;
  uint32_t due_time_ms = 0;
  bool due_time_changed = false;
  bool cancelled = false;
  // Set when one of the arming's own tasks ended it: the rest of the running
  // expiry is skipped.
  std::atomic<bool> abandoned{false};
};

MultitaskFixedPeriodTimer::MultitaskFixedPeriodTimer(uint32_t period_ms, uint32_t due_time_ms)
    : period_ms_(period_ms), due_time_ms_(due_time_ms), tasks_(std::make_shared<TaskList>()) {}

MultitaskFixedPeriodTimer::~MultitaskFixedPeriodTimer() { Stop(); }

void MultitaskFixedPeriodTimer::AddTask(Task task) {
  if (!task) return;
  auto held = std::make_shared<Task>(std::move(task));
  std::lock_guard<std::mutex> lock(tasks_->mu);
  tasks_->tasks.push_back(std::move(held));
}

bool MultitaskFixedPeriodTimer::Start() {
  std::unique_lock<std::mutex> lock(mu_);
  // Another thread's Start may arm between the disarming and the lock: that
  // arming is ended too, so only one worker is ever kept.
  while (arming_) {
    lock.unlock();
    Disarm();
    lock.lock();
  }
  auto arming = std::make_shared<Arming>();
  arming->due_time_ms = due_time_ms_;
  try {
    worker_ = std::thread(&MultitaskFixedPeriodTimer::Run, arming, tasks_, period_ms_);
  } catch (const std::system_error&) {
    return false;
  }
  arming_ = std::move(arming);
  return true;
}

void MultitaskFixedPeriodTimer::ChangeDueTime(uint32_t due_time_ms) {
  std::shared_ptr<Arming> arming;
  {
    std::lock_guard<std::mutex> lock(mu_);
    due_time_ms_ = due_time_ms;
    arming = arming_;
  }
  if (!arming) return;
  {
    std::lock_guard<std::mutex> lock(arming->mu);
    arming->due_time_ms = due_time_ms;
    arming->due_time_changed = true;
  }
  arming->cv.notify_all();
}

void MultitaskFixedPeriodTimer::Stop() {
  Disarm();
  std::lock_guard<std::mutex> lock(tasks_->mu);
  tasks_->tasks.clear();
}

void MultitaskFixedPeriodTimer::Disarm() {
  std::shared_ptr<Arming> arming;
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(mu_);
    arming = std::move(arming_);
    worker = std::move(worker_);
  }
  if (!arming) return;
  // A task that ends its own arming cannot wait for the expiry it runs in.
  const bool from_task = worker.get_id() == std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(arming->mu);
    arming->cancelled = true;
    if (from_task) arming->abandoned = true;
  }
  arming->cv.notify_all();
  if (from_task) {
    worker.detach();
  } else {
    worker.join();
  }
}

void MultitaskFixedPeriodTimer::Run(std::shared_ptr<Arming> arming,
                                    std::shared_ptr<TaskList> tasks, uint32_t period_ms) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  std::unique_lock<std::mutex> lock(arming->mu);
  const auto woken = [&arming] { return arming->cancelled || arming->due_time_changed; };
  auto deadline = Clock::now() + milliseconds(arming->due_time_ms);
  bool pending = true;  // false once a one-shot arming has fired
  while (!arming->cancelled) {
    if (arming->due_time_changed) {
      arming->due_time_changed = false;
      deadline = Clock::now() + milliseconds(arming->due_time_ms);
      pending = true;
    }
    if (!pending) {
      arming->cv.wait(lock, woken);
      continue;
    }
    if (arming->cv.wait_until(lock, deadline, woken)) continue;

    lock.unlock();
    for (const std::shared_ptr<Task>& task : tasks->Snapshot()) {
      if (arming->abandoned) break;
      (*task)();
    }
    lock.lock();

    if (period_ms == 0) {
      pending = false;
    } else {
      // A late expiry is not made up for by a burst of catch-up expiries.
      deadline = std::max(deadline + milliseconds(period_ms), Clock::now());
    }
  }
}
