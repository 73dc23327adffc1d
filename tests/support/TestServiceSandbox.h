// A machine of its own for the service tests: state, run and system-root
// folders in a temporary folder (so no systemd and no logged-on sessions
// unless the test makes them), helpers to read what the test service
// program (tests/fixtures/TestService.cpp) recorded, and, when the sandbox
// goes, the end of every test service process that ran in it.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

class TestServiceSandbox {
 public:
  static constexpr const char* kServiceName = "KorvaTestService";

  TestServiceSandbox()
      : folders_(tmp_.path()), root_("KORVA_SYSTEM_ROOT", MadeDir(tmp_.Sub("root"))) {}
  ~TestServiceSandbox() {
    for (pid_t pid : ServicePids()) EndProcess(pid);
  }
  TestServiceSandbox(const TestServiceSandbox&) = delete;
  TestServiceSandbox& operator=(const TestServiceSandbox&) = delete;

  std::string StateFile(const std::string& name) const { return tmp_.Sub("state/" + name); }
  // The system root that sessions and systemd are looked for under.
  std::string Root(const std::string& relative) const { return tmp_.Sub("root/" + relative); }

  // The lines the test service recorded: "start <pid>", "stop <pid>",
  // "session <pid>".
  std::vector<std::string> Events() const {
    std::vector<std::string> lines;
    std::ifstream in(StateFile("test-service-events"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t CountEvents(const std::string& word) const {
    size_t count = 0;
    for (const std::string& line : Events()) count += line.rfind(word + " ", 0) == 0 ? 1 : 0;
    return count;
  }

  // Waits up to 20 seconds for `done`; true once it holds.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // True while `pid` runs the test service program (and is no zombie).
  static bool IsServiceProcess(pid_t pid) {
    char exe[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = readlink(link.c_str(), exe, sizeof(exe) - 1);
    return n > 0 && std::string(exe, static_cast<size_t>(n)) == KORVA_TEST_SERVICE;
  }

  // Waits for the test service process `pid` to be gone, reaping it when
  // it is a child of ours (the parent of a zombie reaps it).
  static bool WaitGone(pid_t pid) {
    return WaitFor([pid] {
      waitpid(pid, nullptr, WNOHANG);
      if (IsServiceProcess(pid)) return false;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      std::istringstream fields(line.substr(line.rfind(')') + 1));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      return state != "Z" || parent != getpid();
    });
  }

 private:
  static std::string MadeDir(const std::string& path) {
    mkdir(path.c_str(), 0755);
    return path;
  }

  // The processes the test service recorded, and the one the table
  // records for it.
  std::vector<pid_t> ServicePids() const {
    std::vector<pid_t> pids;
    std::ifstream record(StateFile("services/korvatestservice.service"));
    for (std::string line; std::getline(record, line);) {
      if (line.rfind("pid=", 0) == 0) pids.push_back(static_cast<pid_t>(std::stol(line.substr(4))));
    }
    for (const std::string& line : Events()) {
      std::istringstream fields(line);
      std::string word;
      pid_t pid = 0;
      if (fields >> word >> pid && pid > 0 && pid != getpid()) pids.push_back(pid);
    }
    return pids;
  }

  static void EndProcess(pid_t pid) {
    if (IsServiceProcess(pid)) kill(pid, SIGKILL);
    WaitGone(pid);
  }

  TempDir tmp_;
  ScopedRuntimeFolders folders_;
  ScopedEnv root_;
};
