// A child program driven through its standard input and read through its
// standard output, line by line; its standard error goes to the test's.
// Waits are bounded by a generous limit only so that a broken test ends.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"

class PipedChild {
 public:
  // Starts `argv[0]` with `argv` and the test's environment. `stopSignal`
  // ends the child when the object goes while it still runs: SIGKILL, or
  // the signal a daemon stops on in order (SIGTERM), so that it undoes
  // what it changed on every path a test takes, a failed assertion's too;
  // the child is waited for then (bounded) and killed only after that.
  explicit PipedChild(const std::vector<std::string>& argv, int stopSignal = SIGKILL);
  // Ends the child when it still runs (see the constructor), and reaps it.
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  bool started() const { return child_ != nullptr; }
  // The child's process id; -1 when it did not start.
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  // Writes `line` and a line end to the child's standard input.
  bool WriteLine(const std::string& line);
  // The number of lines read so far: a mark for WaitForPrefix.
  size_t LineCount() const;
  // The first line at index `from` or later that starts with `prefix`;
  // empty when none came before the limit or the output ended.
  std::string WaitForPrefix(const std::string& prefix, size_t from = 0);
  // The first line at index `from` or later that contains `text`; empty
  // when none came before the limit or the output ended.
  std::string WaitForText(const std::string& text, size_t from = 0);
  // Index of the first line at `from` or later that contains `text`, or
  // npos; does not wait.
  size_t FindText(const std::string& text, size_t from = 0) const;
  // True once `line` has been read `times` times.
  bool WaitForLine(const std::string& line, size_t times = 1);
  size_t CountLines(const std::string& line) const;
  // Every line read, for failure messages.
  std::string Output() const;
  // Waits for the child to end and answers its exit code (128 + the signal
  // number for a child ended by a signal); -1 when it did not end before the
  // limit. Its last lines may still be on their way to the reader then:
  // wait for them with WaitForText rather than look with FindText.
  int WaitForExit();
  // Waits (bounded) until the output ended: the child and whatever it
  // started closed it. Every line read then.
  std::string WaitForEnd();

 private:
  void ReadLines();

  const int stop_signal_;
  std::unique_ptr<ChildProcess> child_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};
