// The module's job queue: the host's OnPolicy, OnCommand and OnEvent only
// queue a job, and one worker thread of the module runs the jobs one at a
// time in arrival order. A job that fails is reported to the host's log
// and the worker goes on with the next.
//
//   JobQueue queue = JobQueue::start(handler, callback);
//   queue.submit(CommandJob{...});
//   std::move(queue).shutdown();   // runs what is queued, then returns
//
// A queue dropped without shutdown closes its channel without waiting: its
// worker still runs what was queued and then ends on its own.
#pragma once

#include <pthread.h>

#include <memory>

#include "korva/job.h"
#include "korva/job_channel.h"
#include "korva/job_handler.h"
#include "korva/module_callback.h"

namespace korva {

class JobQueue {
 public:
  // Starts the worker (2 MiB stack); aborts the process when the thread
  // cannot be made.
  static JobQueue start(std::shared_ptr<JobHandler> handler,
                        std::shared_ptr<ModuleCallback> callback);

  JobQueue(JobQueue&& other) noexcept;
  JobQueue& operator=(JobQueue&&) = delete;
  JobQueue(const JobQueue&) = delete;
  ~JobQueue();

  // Queues `job`; never waits. Once the worker has ended the job is dropped
  // with one line on the standard error stream.
  void submit(Job job);
  // Closes the queue and waits, without a time limit, until the worker has
  // run every job already queued.
  void shutdown() &&;

 private:
  struct Worker;

  JobQueue(std::shared_ptr<JobChannel> channel, std::shared_ptr<Worker> worker, pthread_t thread);

  std::shared_ptr<JobChannel> channel_;
  std::shared_ptr<Worker> worker_;
  pthread_t thread_{};
  bool joinable_ = false;
};

namespace job_queue {

// The worker's loop: runs each job of `receiver` through `handler` until
// the channel is closed and empty. A failed job becomes one error line in
// the host's log through `callback`.
void worker_loop(JobChannel& receiver, JobHandler& handler,
                 const std::shared_ptr<ModuleCallback>& callback);

}  // namespace job_queue
}  // namespace korva
