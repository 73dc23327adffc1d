// The log's copy on standard output.
//
// A line logged at rest is written at once, as is a line that asks for a
// flush (warnings and errors) together with what waits before it. Lines
// that follow one another closely, within kGatherMs of the last write,
// gather in memory and leave in one write from a writer thread: within
// kGatherMs, or as soon as kMaxWaitingBytes wait. A program that logs a
// line per request so writes once per gathering instead of once per line,
// and each write to a pipe or a terminal wakes its reader.
//
// A reader that falls behind (a pipe whose reader is busy) holds up the
// writer thread only: the lines logged meanwhile wait in memory, up to
// kMaxBacklogBytes. Past that, the line that finds them writes them itself
// and waits for the reader, so nothing is lost and memory stays bounded.
//
// Lines leave in the order they were logged. A child forked once the
// writer thread runs writes its lines at once and touches neither the
// parent's waiting lines nor its locks, which another thread may have held
// at the fork.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class ConsoleWriter {
 public:
  static constexpr int64_t kGatherMs = 20;
  static constexpr size_t kMaxWaitingBytes = 64 * 1024;
  static constexpr size_t kMaxBacklogBytes = 16 * 1024 * 1024;
  // The writer thread's name.
  static constexpr char kWriterThreadName[] = "korva-log";

  explicit ConsoleWriter(int fd);
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // `line` ends with its newline.
  void Write(const char* line, size_t length, bool flush);
  // Writes what waits.
  void Flush();
  // Writes what waits and ends the writer thread; a later line is written
  // at once and starts no thread.
  void Stop();

 private:
  // Writes what waits, in order with any other writer. Not under mutex_.
  void WriteWaiting();
  // Whether this is a child forked after the writer thread started.
  bool InForkedChild() const;
  void WriterLoop();

  const int fd_;
  // Held across taking the waiting bytes and writing them, so that two
  // writers cannot pass each other.
  std::mutex write_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string waiting_;
  std::string writing_;  // under write_mutex_
  int64_t last_write_ms_ = 0;
  bool stopped_ = false;
  // Made with the first gathered line, by the process in writer_owner_.
  std::thread* writer_ = nullptr;
  std::atomic<pid_t> writer_owner_{0};
};
