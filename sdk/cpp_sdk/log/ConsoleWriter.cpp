#include "log/ConsoleWriter.h"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes all of `text` to `fd`; gives up on an error other than EINTR (a
// closed terminal loses the copy, as an unbuffered stdout did).
void WriteAll(int fd, const char* text, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t wrote = write(fd, text + done, length - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR) {
      return;
    }
  }
}

}  // namespace

ConsoleWriter::ConsoleWriter(int fd) : fd_(fd) {}

ConsoleWriter::~ConsoleWriter() { Stop(); }

bool ConsoleWriter::InForkedChild() const {
  const pid_t owner = writer_owner_.load(std::memory_order_acquire);
  return owner != 0 && owner != getpid();
}

void ConsoleWriter::Write(const char* line, size_t length, bool flush) {
  if (InForkedChild()) {
    WriteAll(fd_, line, length);
    return;
  }
  bool write_now = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = NowMs();
    const bool was_empty = waiting_.empty();
    waiting_.append(line, length);
    const bool at_rest = was_empty && now - last_write_ms_ >= kGatherMs;
    last_write_ms_ = now;
    const bool full = waiting_.size() >= kMaxWaitingBytes;
    write_now = flush || at_rest || stopped_ || waiting_.size() >= kMaxBacklogBytes;
    if (!write_now) {
      if (writer_ == nullptr) {
        try {
          writer_ = new std::thread(&ConsoleWriter::WriterLoop, this);
          writer_owner_.store(getpid(), std::memory_order_release);
        } catch (const std::system_error&) {
          // No thread to be had (the process is at its limit): logging
          // never fails for it; the line goes out at once instead.
          write_now = true;
        }
      } else if (was_empty || full) {
        wake_.notify_one();
      }
    }
  }
  if (write_now) WriteWaiting();
}

void ConsoleWriter::Flush() {
  if (!InForkedChild()) WriteWaiting();
}

void ConsoleWriter::WriteWaiting() {
  std::lock_guard<std::mutex> write_lock(write_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writing_.swap(waiting_);
  }
  WriteAll(fd_, writing_.data(), writing_.size());
  writing_.clear();
}

void ConsoleWriter::WriterLoop() {
  pthread_setname_np(pthread_self(), kWriterThreadName);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_) {
    wake_.wait(lock, [this] { return stopped_ || !waiting_.empty(); });
    // Gathers for a while; a flushing line may take the lines meanwhile.
    wake_.wait_for(lock, std::chrono::milliseconds(kGatherMs),
                   [this] { return stopped_ || waiting_.size() >= kMaxWaitingBytes; });
    lock.unlock();
    WriteWaiting();
    lock.lock();
  }
}

void ConsoleWriter::Stop() {
  // A forked child has neither the thread nor lines of its own waiting.
  if (InForkedChild()) return;
  std::thread* writer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    writer = writer_;
    writer_ = nullptr;
  }
  wake_.notify_all();
  if (writer != nullptr) {
    writer->join();
    delete writer;
  }
  WriteWaiting();
}
