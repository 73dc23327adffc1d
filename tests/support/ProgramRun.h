// Runs a program to its end, without a shell, and collects what it writes to
// its standard output and error: for tests that check results with a
// command-line tool (the openssl CLI).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/LastError.h"

struct ProgramRun {
  int exit_code = -1;  // -1 when the program did not start or end
  std::string output;  // standard output and error together
};

// `args[0]` is looked up in the PATH. `user` runs it as another account
// (root only).
inline ProgramRun RunProgram(const std::vector<std::string>& args,
                             std::optional<UserToken> user = std::nullopt) {
  ProgramRun run;
  int out[2];
  if (args.empty() || pipe2(out, O_CLOEXEC) != 0) return run;
  LaunchSpec spec;
  spec.program = args.front();
  spec.argv = args;
  spec.env = ChildProcess::CallerEnvironment();
  spec.stdin_fd = LaunchSpec::kDevNull;
  spec.stdout_fd = out[1];
  spec.stderr_fd = out[1];
  spec.user = std::move(user);
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(spec);
  close(out[1]);
  uint32_t code = 0;
  if (child &&
      child->WaitReading(ChildProcess::kInfinite, out[0], run.output, 1 << 20) == WAIT_OBJECT_0 &&
      child->GetExitCode(code)) {
    run.exit_code = static_cast<int>(code);
  }
  close(out[0]);
  return run;
}
