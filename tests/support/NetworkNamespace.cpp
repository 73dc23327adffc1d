#include "support/NetworkNamespace.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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

bool WaitUntilLocallyDeliverable(const std::string& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof(*v4);
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof(*v6);
  } else {
    return false;
  }
  ScopedFd probe(socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe.valid() || bind(probe.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      getsockname(probe.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return false;
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    const char byte = 0;
    (void)sendto(probe.get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&storage), length);
    pollfd ready{probe.get(), POLLIN, 0};
    if (poll(&ready, 1, 20) == 1) {
      char sink;
      (void)recv(probe.get(), &sink, 1, 0);
      return true;
    }
  }
  return false;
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

bool EnterNetworkWithDefaultRoute() {
  static const bool entered = [] {
    return unshare(CLONE_NEWNET) == 0 && RunIp("link set lo up") &&
           RunIp("link add kin0 address 02:00:00:00:00:07 type veth peer name kin0-p") &&
           RunIp("link set kin0 up") && RunIp("link set kin0-p up") &&
           RunIp("addr add 192.0.2.10/24 dev kin0") &&
           RunIp("route add default via 192.0.2.1 dev kin0");
  }();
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
