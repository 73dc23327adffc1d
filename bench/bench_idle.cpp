// What the product costs the machine while nothing happens: the staged
// korva_framework as `make run` starts it (master with the shipped policy,
// the AI-traffic module and the user interface files, the example product's
// slave) on fresh state and run folders, and, as root, vundoDrv beside it.
// Once start-up has settled, two samples of every thread's run time
// (/proc/<pid>/task/<tid>/schedstat) and switches (voluntary and
// nonvoluntary, /proc/<pid>/task/<tid>/status) a window apart give the
// share of one core, the wake-ups per second in total, per process and of
// the busiest threads, and the thread counts; they are printed beside the
// targets. As root everything runs in a network namespace of its own (the
// proxy's and dashboard's ports stay private) and vundoDrv serves a cgroup
// of its own. Everything started is stopped with SIGTERM and waited for,
// also when the run itself is interrupted (SIGINT, SIGTERM).
//
// bench_idle [--seconds=N]   the window, 60 s unless given (or
//                            KORVA_BENCH_IDLE_SECONDS)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/NetworkNamespace.h"
#include "support/PipedChild.h"
#include "support/ProcessCpu.h"
#include "support/ScopedEnv.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"
#include "support/TestCgroup.h"
#include "support/ThreadActivity.h"
#include "support/VundoDnsDaemon.h"

namespace {

constexpr double kTargetCorePercent = 0.3;
constexpr double kTargetWakeupsPerSecond = 20;
constexpr double kTargetThreadWakeupsPerSecond = 1;
constexpr size_t kTargetMasterThreads = 40;
constexpr char kSlaveConnected[] = "[responder] process example1 connected";
constexpr char kProxyStarted[] = "Proxy server started on port";
constexpr int kSettleLimitSeconds = 90;
constexpr double kSettledCoreShare = 0.01;

// Set by SIGINT or SIGTERM: the run stops what it started and ends.
volatile sig_atomic_t g_interrupted = 0;

void Interrupt(int) { g_interrupted = 1; }

// Sleeps `seconds`, or less when interrupted; false then.
bool SleepUnlessInterrupted(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!g_interrupted && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !g_interrupted;
}

// "master", "slave example1", "ui <id>" or the program's name.
std::string ProcessLabel(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> words;
  for (std::string word; std::getline(file, word, '\0');) words.push_back(word);
  if (words.empty()) return "?";
  const std::string program = words[0].substr(words[0].rfind('/') + 1);
  if (program != "korva_framework") return program;
  if (words.size() > 1 && words[1] == "debug") return "master";
  if (words.size() > 3 && words[1] == "process") return "slave " + words[3];
  if (words.size() > 2 && words[1] == "ui") return "ui " + words[2];
  return program;
}

// Waits until the tree of `roots` uses under a hundredth of a core over two
// seconds; false when it did not within the limit.
bool WaitUntilSettled(const std::vector<pid_t>& roots) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kSettleLimitSeconds);
  auto cpu = [&] {
    double sum = 0;
    for (pid_t root : roots) sum += std::max(0.0, ProcessTreeCpuSeconds(root));
    return sum;
  };
  double last = cpu();
  while (std::chrono::steady_clock::now() < deadline) {
    if (!SleepUnlessInterrupted(2)) return false;
    const double now = cpu();
    if (now - last < 2 * kSettledCoreShare) return true;
    last = now;
  }
  return false;
}

// What the copy leaves out of the stage (the agent monitor library, Qt's
// plug-ins), so that the run has all that `make run` has.
void CopyRestOfStage(const StagedFramework& stage) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(KORVA_STAGE_DIR)) {
    const fs::path target = stage.Path(entry.path().filename().string());
    if (fs::exists(target)) continue;
    fs::copy(entry.path(), target, fs::copy_options::recursive);
    fs::permissions(target, fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (fs::is_directory(target)) {
      for (const auto& inner : fs::recursive_directory_iterator(target)) {
        fs::permissions(inner.path(), fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
      }
    }
  }
}

struct ProcessTotals {
  std::string label;
  double cpu_seconds = 0;
  uint64_t wakeups = 0;
  size_t threads = 0;
};

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// Forks the machine has made since boot (/proc/stat), threads included:
// every new process is work for vundoDrv and the agent tracker, which is
// not idle cost.
uint64_t MachineForks() {
  std::ifstream stat("/proc/stat");
  for (std::string word; stat >> word;) {
    if (word == "processes") {
      uint64_t count = 0;
      stat >> count;
      return count;
    }
  }
  return 0;
}

void Report(const std::vector<ThreadActivity>& activity, double seconds, uint64_t forks) {
  std::map<pid_t, ProcessTotals> processes;
  ProcessTotals total;
  for (const ThreadActivity& thread : activity) {
    ProcessTotals& process = processes[thread.pid];
    if (process.label.empty()) process.label = ProcessLabel(thread.pid);
    for (ProcessTotals* sum : {&process, &total}) {
      sum->cpu_seconds += thread.cpu_seconds;
      sum->wakeups += thread.wakeups;
      sum->threads += 1;
    }
  }
  auto percent = [seconds](double cpu) { return 100.0 * cpu / seconds; };
  auto rate = [seconds](uint64_t count) { return static_cast<double>(count) / seconds; };
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("\nidle cost over %.0f s (load %.2f %.2f %.2f, %ld processors; the machine made "
              "%.1f forks/s, threads included; its processes are work for vundoDrv and the agent)\n",
              seconds, load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN),
              static_cast<double>(forks) / seconds);
  std::printf("  %-22s %10s %12s %8s\n", "process", "% of core", "wake-ups/s", "threads");
  size_t master_threads = 0;
  for (const auto& [pid, process] : processes) {
    std::printf("  %-22s %10.3f %12.2f %8zu\n", (process.label + " " + std::to_string(pid)).c_str(),
                percent(process.cpu_seconds), rate(process.wakeups), process.threads);
    if (process.label == "master") master_threads = process.threads;
  }
  std::printf("  %-22s %10.3f %12.2f %8zu\n", "total", percent(total.cpu_seconds),
              rate(total.wakeups), total.threads);

  // The threads of one name in one process together (a pool's threads
  // share their name), busiest first.
  struct Group {
    std::string process;
    std::string name;
    size_t threads = 0;
    double cpu_seconds = 0;
    uint64_t wakeups = 0;
    uint64_t busiest = 0;
  };
  std::map<std::pair<pid_t, std::string>, Group> groups;
  size_t over = 0;
  uint64_t busiest_wakeups = 0;
  for (const ThreadActivity& thread : activity) {
    Group& group = groups[{thread.pid, thread.name}];
    group.process = processes[thread.pid].label;
    group.name = thread.name;
    group.threads += 1;
    group.cpu_seconds += thread.cpu_seconds;
    group.wakeups += thread.wakeups;
    group.busiest = std::max(group.busiest, thread.wakeups);
    over += rate(thread.wakeups) > kTargetThreadWakeupsPerSecond ? 1 : 0;
    busiest_wakeups = std::max(busiest_wakeups, thread.wakeups);
  }
  std::vector<Group> busiest;
  for (const auto& [key, group] : groups) busiest.push_back(group);
  std::sort(busiest.begin(), busiest.end(),
            [](const Group& a, const Group& b) { return a.wakeups > b.wakeups; });
  std::printf("  threads that woke, by name (wake-ups/s of all of them, of the busiest one):\n");
  for (size_t i = 0; i < busiest.size() && i < 20 && busiest[i].wakeups > 0; ++i) {
    const Group& group = busiest[i];
    std::printf("    %-16s x%-3zu %-18s %8.2f/s %8.2f/s %8.3f %%\n", group.name.c_str(),
                group.threads, group.process.c_str(), rate(group.wakeups), rate(group.busiest),
                percent(group.cpu_seconds));
  }
  const double wakeup_rate = rate(total.wakeups);
  const double busiest_rate = rate(busiest_wakeups);
  std::printf("  targets:\n");
  std::printf("    share of one core     %8.3f %%   target < %.1f %%     %s\n",
              percent(total.cpu_seconds), kTargetCorePercent,
              Verdict(percent(total.cpu_seconds) < kTargetCorePercent));
  std::printf("    wake-ups in total     %8.2f /s  target < %.0f /s      %s\n", wakeup_rate,
              kTargetWakeupsPerSecond, Verdict(wakeup_rate < kTargetWakeupsPerSecond));
  std::printf("    busiest thread        %8.2f /s  target <= %.0f /s      %s (%zu over)\n",
              busiest_rate, kTargetThreadWakeupsPerSecond,
              Verdict(busiest_rate <= kTargetThreadWakeupsPerSecond), over);
  std::printf("    master threads        %8zu     target < %zu          %s\n", master_threads,
              kTargetMasterThreads, Verdict(master_threads < kTargetMasterThreads));
}

double WindowSeconds(int argc, char** argv) {
  const char* value = getenv("KORVA_BENCH_IDLE_SECONDS");
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) value = argv[i] + 10;
  }
  const double seconds = value != nullptr ? std::atof(value) : 60;
  return seconds > 0 ? seconds : 60;
}

int Run(double seconds, const std::string& folder, bool with_driver) {
  std::string cgroup_path;
  std::unique_ptr<TestCgroup> cgroup;
  std::unique_ptr<PipedChild> driver;
  if (with_driver) {
    cgroup = std::make_unique<TestCgroup>("korva-bench-idle");
    std::string output;
    if (!cgroup->path().empty()) driver = StartVundoDnsDaemon(cgroup->path(), {}, &output);
    if (!driver) {
      std::fprintf(stderr, "bench_idle: vundoDrv did not start\n%s\n", output.c_str());
      return 1;
    }
  }
  StagedFramework stage(folder + "/stage", true);
  stage.CopyUserInterface();
  CopyRestOfStage(stage);
  PipedChild master(stage.Command({"debug"}), SIGTERM);
  if (master.WaitForText(kSlaveConnected).empty() || master.WaitForText(kProxyStarted).empty()) {
    std::fprintf(stderr, "bench_idle: the product did not start\n%s\n", master.Output().c_str());
    return 1;
  }
  std::vector<pid_t> roots = {master.pid()};
  if (driver) roots.push_back(driver->pid());
  if (!WaitUntilSettled(roots)) std::printf("bench_idle: start-up did not settle; measuring anyway\n");

  const std::vector<pid_t> tree = ProcessTree(roots);
  const ActivitySample before = SampleThreads(tree);
  const uint64_t forks = MachineForks();
  const auto start = std::chrono::steady_clock::now();
  if (!SleepUnlessInterrupted(seconds)) {
    std::fprintf(stderr, "bench_idle: interrupted\n");
    return 1;
  }
  const ActivitySample after = SampleThreads(ProcessTree(roots));
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Report(ActivityBetween(before, after), elapsed, MachineForks() - forks);
  if (!driver) std::printf("  (not root: without vundoDrv)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, Interrupt);
  signal(SIGTERM, Interrupt);
  const double seconds = WindowSeconds(argc, argv);
  TempDir temp;
  ScopedRuntimeFolders folders(temp.path());
  setenv("KORVA_LOCAL_TRUST", "1", 1);
  if (geteuid() != 0) return Run(seconds, temp.path(), false);
  int rc = 1;
  if (!RunInNetworkNamespace([&] { rc = Run(seconds, temp.path(), true); })) {
    std::fprintf(stderr, "bench_idle: no network namespace\n");
  }
  return rc;
}
