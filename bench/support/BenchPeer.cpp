#include "support/BenchPeer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/ChildProcess.h"

BenchPeer::BenchPeer(const std::vector<std::string>& args) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
  LaunchSpec spec;
  spec.program = std::filesystem::read_symlink("/proc/self/exe");
  spec.search_path = false;
  spec.argv = {spec.program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = ChildProcess::CallerEnvironment();
  spec.stdin_fd = in[0];
  spec.stdout_fd = out[1];
  child_ = ChildProcess::Start(spec);
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  FILE* output = fdopen(out[0], "r");
  if (!child_ || output == nullptr) std::abort();
  char line[256];
  bool ready = false;
  while (!ready && std::fgets(line, sizeof(line), output) != nullptr) {
    ready = std::sscanf(line, "ready %d", &ready_value_) == 1;
  }
  std::fclose(output);
  if (!ready) std::abort();
}

BenchPeer::~BenchPeer() {
  close(input_);
  child_->Wait(ChildProcess::kInfinite);
}
