#include "korva/job_queue.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace korva {
namespace {

constexpr size_t kWorkerStackBytes = 2 * 1024 * 1024;
constexpr char kTag[] = "[korva::job_queue]";
constexpr char kJobFailed[] = "[korva::job_queue] worker: a job failed and was dropped";

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void run_job(Job& job, JobHandler& handler, const std::shared_ptr<ModuleCallback>& callback) {
  std::visit(
      [&](auto& j) {
        using Kind = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<Kind, PolicyJob>) {
          handler.run_policy_job(j.name, std::move(j.data), callback);
        } else if constexpr (std::is_same_v<Kind, CommandJob>) {
          handler.run_command_job(j.source, j.name, std::move(j.data), callback);
        } else {
          handler.run_event_job(j.target, j.name, std::move(j.data), callback);
        }
      },
      job);
}

}  // namespace

// What the worker thread owns: the receiving end, the handler and the
// wrapper, and how the thread ended.
struct JobQueue::Worker {
  std::shared_ptr<JobChannel> receiver;
  std::shared_ptr<JobHandler> handler;
  std::shared_ptr<ModuleCallback> callback;
  // Set when a failure escaped the per-job guard; read after the join.
  std::string failure;

  static void* main(void* arg) {
    auto self = static_cast<std::shared_ptr<Worker>*>(arg);
    std::shared_ptr<Worker> worker = std::move(*self);
    delete self;
    try {
      job_queue::worker_loop(*worker->receiver, *worker->handler, worker->callback);
    } catch (...) {
      worker->failure = describe(std::current_exception());
    }
    worker->receiver->drop_receiver();
    worker->handler.reset();
    worker->callback.reset();
    return nullptr;
  }
};

JobQueue JobQueue::start(std::shared_ptr<JobHandler> handler,
                         std::shared_ptr<ModuleCallback> callback) {
  auto channel = std::make_shared<JobChannel>();
  auto worker = std::make_shared<Worker>(Worker{channel, std::move(handler), std::move(callback), {}});
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 &&
                 pthread_attr_setstacksize(&attr, kWorkerStackBytes) == 0;
  auto* arg = new std::shared_ptr<Worker>(worker);
  started = started && pthread_create(&thread, &attr, &Worker::main, arg) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fprintf(stderr, "%s cannot start the worker thread\n", kTag);
    std::abort();
  }
  return JobQueue(std::move(channel), std::move(worker), thread);
}

JobQueue::JobQueue(std::shared_ptr<JobChannel> channel, std::shared_ptr<Worker> worker,
                   pthread_t thread)
    : channel_(std::move(channel)), worker_(std::move(worker)), thread_(thread), joinable_(true) {}

JobQueue::JobQueue(JobQueue&& other) noexcept
    : channel_(std::move(other.channel_)),
      worker_(std::move(other.worker_)),
      thread_(other.thread_),
      joinable_(std::exchange(other.joinable_, false)) {}

JobQueue::~JobQueue() {
  if (!joinable_) return;
  channel_->close();
  pthread_detach(thread_);
}

void JobQueue::submit(Job job) {
  if (!channel_->send(job)) {
    std::fprintf(stderr, "%s send failed: %s\n", kTag, describe_job(job).c_str());
  }
}

void JobQueue::shutdown() && {
  if (!joinable_) return;
  joinable_ = false;
  channel_->close();
  pthread_join(thread_, nullptr);
  if (!worker_->failure.empty()) {
    std::fprintf(stderr, "%s shutdown error: %s\n", kTag, worker_->failure.c_str());
  }
}

namespace job_queue {

void worker_loop(JobChannel& receiver, JobHandler& handler,
                 const std::shared_ptr<ModuleCallback>& callback) {
  while (std::optional<Job> job = receiver.receive()) {
    try {
      run_job(*job, handler, callback);
    } catch (...) {
      callback->post_log(kJobFailed, 3);
    }
  }
}

}  // namespace job_queue
}  // namespace korva
