#include "support/PipedChild.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/LastError.h"

namespace {

constexpr std::chrono::seconds kWaitLimit{90};
// How long a child has for its orderly stop at the end.
constexpr uint32_t kStopLimitMs = 30000;

}  // namespace

PipedChild::PipedChild(const std::vector<std::string>& argv, int stopSignal)
    : stop_signal_(stopSignal) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  LaunchSpec spec;
  spec.program = argv.front();
  spec.search_path = false;
  spec.argv = argv;
  spec.env = ChildProcess::CallerEnvironment();
  spec.stdin_fd = in[0];
  spec.stdout_fd = out[1];
  child_ = ChildProcess::Start(spec);
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  reader_ = std::thread(&PipedChild::ReadLines, this);
}

PipedChild::~PipedChild() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (child_) {
    // Not reaped yet, so the id is still this child's.
    if (child_->Wait(0) == WAIT_TIMEOUT) {
      kill(child_->pid(), stop_signal_);
      if (stop_signal_ != SIGKILL && child_->Wait(kStopLimitMs) == WAIT_TIMEOUT) {
        kill(child_->pid(), SIGKILL);
      }
    }
    child_->Wait(ChildProcess::kInfinite);
  }
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

void PipedChild::ReadLines() {
  std::string pending;
  char buffer[4096];
  ssize_t n;
  while ((n = read(stdout_fd_, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
    if (n < 0) continue;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool PipedChild::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  return write(stdin_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

size_t PipedChild::LineCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

std::string PipedChild::WaitForPrefix(const std::string& prefix, size_t from) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::string found;
  changed_.wait_for(lock, kWaitLimit, [&] {
    for (size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].rfind(prefix, 0) == 0) {
        found = lines_[i];
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::string PipedChild::WaitForText(const std::string& text, size_t from) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::string found;
  changed_.wait_for(lock, kWaitLimit, [&] {
    for (size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) {
        found = lines_[i];
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::string PipedChild::WaitForEnd() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kWaitLimit, [&] { return ended_; });
  }
  return Output();
}

size_t PipedChild::FindText(const std::string& text, size_t from) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i].find(text) != std::string::npos) return i;
  }
  return std::string::npos;
}

bool PipedChild::WaitForLine(const std::string& line, size_t times) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] {
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line)) >= times;
  });
}

size_t PipedChild::CountLines(const std::string& line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
}

std::string PipedChild::Output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (const std::string& line : lines_) out += line + "\n";
  return out;
}

int PipedChild::WaitForExit() {
  uint32_t code = 0;
  const auto limit = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit).count());
  if (!child_ || child_->Wait(limit) != WAIT_OBJECT_0 || !child_->GetExitCode(code)) return -1;
  return static_cast<int>(code);
}
