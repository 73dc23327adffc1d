#include "support/PrivateEtc.h"

#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/TempDir.h"

extern char** environ;

namespace {

// The exit status of `argv`, run without a shell; -1 when it did not run.
int Run(const char* const argv[]) {
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int Fail(const char* what) {
  std::perror(what);
  return 2;
}

// In the child: the namespace, the copy over /etc, then the body.
int RunInChild(const std::string& copy, const std::function<void()>& body) {
  if (unshare(CLONE_NEWNS) != 0) return Fail("unshare");
  // Nothing mounted here may reach the host's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Fail("making / private");
  }
  const char* const cp[] = {"/bin/cp", "-a", "/etc", copy.c_str(), nullptr};
  if (Run(cp) != 0) return Fail("copying /etc");
  if (mount(copy.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) return Fail("mounting /etc");
  body();
  return testing::Test::HasFailure() ? 1 : 0;
}

}  // namespace

int RunWithPrivateEtc(const std::function<void()>& body) {
  TempDir dir;
  const std::string copy = dir.Sub("etc");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int code = RunInChild(copy, body);
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
