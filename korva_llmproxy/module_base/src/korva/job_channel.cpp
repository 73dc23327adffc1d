#include "korva/job_channel.h"

#include <utility>

namespace korva {

bool JobChannel::send(Job& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (receiver_gone_ || closed_) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

std::optional<Job> JobChannel::receive() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
  if (jobs_.empty()) return std::nullopt;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void JobChannel::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

void JobChannel::drop_receiver() {
  std::lock_guard<std::mutex> lock(mutex_);
  receiver_gone_ = true;
  jobs_.clear();
}

}  // namespace korva
