#include "support/NetworkNamespace.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>
#include <vector>

#include "platform/ScopedFd.h"

extern char** environ;

bool RunIp(const std::string& arguments) {
  std::vector<std::string> words = {"ip"};
  std::istringstream in(arguments);
  for (std::string word; in >> word;) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunInNetworkNamespace(const std::function<void()>& body) {
  bool entered = false;
  std::thread worker([&] {
    if (unshare(CLONE_NEWNET) != 0 || !RunIp("link set lo up")) return;
    entered = true;
    body();
  });
  worker.join();
  return entered;
}

std::string ThreadNetworkNamespacePath() {
  return "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(gettid()) + "/ns/net";
}

bool RunInProcessNetworkNamespace(const std::function<void()>& body) {
  ScopedFd mine(open(ThreadNetworkNamespacePath().c_str(), O_RDONLY | O_CLOEXEC));
  ScopedFd process(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!mine.valid() || !process.valid() || setns(process.get(), CLONE_NEWNET) != 0) return false;
  body();
  return setns(mine.get(), CLONE_NEWNET) == 0;
}
