// A program that runs while the object lives: started with its standard
// output on a pipe, its first line read, and ended (SIGKILL) and reaped when
// the object goes, so no test leaves a process behind. Meant for the test
// child (tests/fixtures/TestChild.cpp) and copies of it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/LastError.h"

class RunningChild {
 public:
  // Runs `program` with `args` (argv[0] is the program) and waits for its
  // first line. `user` switches the child to another account (root only).
  RunningChild(const std::string& program, const std::vector<std::string>& args,
               std::optional<UserToken> user = std::nullopt) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    LaunchSpec spec;
    spec.program = program;
    spec.search_path = false;
    spec.argv.push_back(program);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = ChildProcess::CallerEnvironment();
    spec.user = std::move(user);
    spec.stdin_fd = LaunchSpec::kDevNull;
    spec.stdout_fd = ends[1];
    child_ = ChildProcess::Start(spec);
    close(ends[1]);
    if (child_) first_line_ = ReadLine(ends[0]);
    close(ends[0]);
  }

  ~RunningChild() {
    if (!child_) return;
    // Not reaped yet, so the id is still this child's.
    if (child_->Wait(0) == WAIT_TIMEOUT) kill(child_->pid(), SIGKILL);
    child_->Wait(ChildProcess::kInfinite);
  }

  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  // True when it started and printed a first line.
  bool ready() const { return child_ != nullptr && !first_line_.empty(); }
  uint32_t pid() const { return child_ ? static_cast<uint32_t>(child_->pid()) : 0; }
  const std::string& first_line() const { return first_line_; }

  // True once it has ended; waits up to `timeout_ms` for that.
  bool Ended(uint32_t timeout_ms = 10000) {
    return child_ && child_->Wait(timeout_ms) == WAIT_OBJECT_0;
  }

  // The exit code once it has ended (128 + the signal that ended it).
  std::optional<uint32_t> ExitCode() {
    uint32_t code = 0;
    if (!Ended() || !child_->GetExitCode(code)) return std::nullopt;
    return code;
  }

 private:
  // The first line the child prints, without its line feed; empty when it
  // prints none within 10 s.
  static std::string ReadLine(int fd) {
    std::string line;
    char c;
    for (;;) {
      struct pollfd ready = {fd, POLLIN, 0};
      if (poll(&ready, 1, 10000) <= 0 || read(fd, &c, 1) != 1 || c == '\n') break;
      line.push_back(c);
    }
    return line;
  }

  std::unique_ptr<ChildProcess> child_;
  std::string first_line_;
};

// Copies `program` to `path` as an executable and returns `path`: tests run
// copies of their own so that they find and end only their own processes.
inline std::string CopyProgram(const std::string& program, const std::string& path) {
  std::filesystem::copy_file(program, path);
  chmod(path.c_str(), 0755);
  return path;
}
