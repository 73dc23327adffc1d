// Runs a program as a child process and collects its standard output (and,
// when asked, its standard error with it).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/LastError.h"

// A started child with its standard output on a pipe; killed and reaped
// when the object goes, so no child outlives its test.
class ChildRun {
 public:
  enum class Stderr { kInherit, kWithOutput };
  explicit ChildRun(std::vector<std::string> argv, std::optional<UserToken> user = std::nullopt,
                    Stderr err = Stderr::kInherit) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    LaunchSpec spec;
    spec.program = argv.front();
    spec.search_path = false;
    spec.argv = std::move(argv);
    spec.env = ChildProcess::CallerEnvironment();
    spec.user = std::move(user);
    spec.stdout_fd = out[1];
    if (err == Stderr::kWithOutput) spec.stderr_fd = out[1];
    child_ = ChildProcess::Start(spec);
    close(out[1]);
    from_child_ = out[0];
    EXPECT_NE(child_, nullptr) << "child not started, error " << GetLastError();
  }
  ~ChildRun() {
    if (child_) kill(child_->pid(), SIGKILL);
    if (from_child_ >= 0) close(from_child_);
  }
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  ChildProcess* child() { return child_.get(); }

  // One line of output without its line end; empty once the output ends.
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(from_child_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // Waits for the end and returns the whole output, one trailing line end
  // removed.
  std::string Output() {
    std::string out;
    if (!child_) return out;
    EXPECT_EQ(child_->WaitReading(ChildProcess::kInfinite, from_child_, out, 1 << 20),
              WAIT_OBJECT_0);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  int from_child_ = -1;
};
