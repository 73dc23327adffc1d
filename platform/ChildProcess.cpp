#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <system_error>
#include <thread>

#include "platform/LastError.h"

namespace {

constexpr char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";
// How often a child is polled where the kernel has no process descriptors.
constexpr int kPollSliceMs = 10;

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file to exec, or empty with errno set.
std::string ResolveProgram(const LaunchSpec& spec) {
  const std::string& program = spec.program;
  if (program.empty()) {
    errno = ENOENT;
    return std::string();
  }
  if (!spec.search_path || program.find('/') != std::string::npos) return program;

  std::string path_list = kDefaultPath;
  for (const std::string& entry : spec.env) {
    if (entry.rfind("PATH=", 0) == 0) path_list = entry.substr(5);
  }
  bool seen = false;
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    std::string dir = path_list.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the current folder, which is never searched.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
    if (access(candidate.c_str(), F_OK) == 0) seen = true;
  }
  errno = seen ? EACCES : ENOENT;
  return std::string();
}

std::vector<char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

// Everything the child uses, made before fork.
struct ChildPlan {
  std::string file;
  std::vector<std::string> argv_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  bool new_session = false;
  int stdio[3] = {-1, -1, -1};
  unsigned max_fd = 0;  // for closing descriptors where close_range is missing
};

[[noreturn]] void ChildFail(int report_fd, int err) {
  ssize_t ignored = write(report_fd, &err, sizeof(err));
  (void)ignored;
  _exit(127);
}

// The kernel's form of a signal action, for the signals the C library keeps
// for itself and refuses to change through sigaction.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

// Puts every signal back to its default action, also those an ancestor left
// ignored that the C library reserves (its sigaction refuses them).
void ResetAllSignals() {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  KernelSigaction raw_dfl = {SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigaction(sig, &dfl, nullptr) != 0 && sig != SIGKILL && sig != SIGSTOP) {
      syscall(SYS_rt_sigaction, sig, &raw_dfl, nullptr, sizeof(raw_dfl.mask));
    }
  }
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void RunChild(const ChildPlan& plan, int report_fd) {
  ResetAllSignals();

  if (plan.new_session && setsid() < 0) ChildFail(report_fd, errno);
  if (plan.switch_user) {
    // Raw system calls: they change only this thread, the child's only one.
    if (syscall(SYS_setgroups, plan.groups.size(), plan.groups.data()) != 0 ||
        syscall(SYS_setresgid, plan.gid, plan.gid, plan.gid) != 0 ||
        syscall(SYS_setresuid, plan.uid, plan.uid, plan.uid) != 0) {
      ChildFail(report_fd, errno);
    }
  }

  // Lift the sources above the standard descriptors first, so that one
  // cannot overwrite another.
  int lifted[3];
  for (int i = 0; i < 3; ++i) {
    lifted[i] = plan.stdio[i] < 0 ? -1 : fcntl(plan.stdio[i], F_DUPFD_CLOEXEC, 3);
    if (plan.stdio[i] >= 0 && lifted[i] < 0) ChildFail(report_fd, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (lifted[i] >= 0 && dup2(lifted[i], i) < 0) ChildFail(report_fd, errno);
  }
  // Nothing the caller opened reaches the program.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (unsigned fd = 3; fd < plan.max_fd; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }

  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.file.c_str(), plan.argv.data(), plan.envp.data());
  ChildFail(report_fd, errno);
}

unsigned MaxFd() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

void ReapInBackground(pid_t pid, ChildProcess::ExitNotice notice) {
  try {
    std::thread([pid, notice = std::move(notice)] {
      int status = 0;
      pid_t done;
      do {
        done = waitpid(pid, &status, 0);
      } while (done < 0 && errno == EINTR);
      if (done == pid && notice) notice(static_cast<uint32_t>(ExitCodeOf(status)));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child stays a zombie until this process ends.
  }
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const LaunchSpec& spec) {
  ChildPlan plan;
  plan.file = ResolveProgram(spec);
  if (plan.file.empty()) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  plan.argv_texts = spec.argv.empty() ? std::vector<std::string>{spec.program} : spec.argv;
  plan.argv = CStrings(plan.argv_texts);
  plan.envp = CStrings(spec.env);
  if (spec.user && !spec.user->IsCurrent()) {
    std::optional<std::vector<gid_t>> groups = spec.user->Groups();
    if (!groups) return nullptr;
    plan.switch_user = true;
    plan.uid = spec.user->uid;
    plan.gid = spec.user->gid;
    plan.groups = std::move(*groups);
  }
  plan.new_session = spec.new_session;
  plan.max_fd = MaxFd();

  int dev_null = -1;
  const int wanted[3] = {spec.stdin_fd, spec.stdout_fd, spec.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] == LaunchSpec::kDevNull && dev_null < 0) {
      dev_null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (dev_null < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
      }
    }
    plan.stdio[i] = wanted[i] == LaunchSpec::kDevNull ? dev_null : wanted[i];
  }

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    SetLastErrorFromErrno(errno);
    if (dev_null >= 0) close(dev_null);
    return nullptr;
  }

  // No handler of ours may run in the child before exec.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    RunChild(plan, report[1]);
  }
  int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(report[1]);
  if (dev_null >= 0) close(dev_null);
  if (pid < 0) {
    close(report[0]);
    SetLastErrorFromErrno(fork_errno);
    return nullptr;
  }

  // The report pipe closes at exec; an errno arrives when the child failed.
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(report[0], &child_errno, sizeof(child_errno));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof(child_errno))) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    SetLastErrorFromErrno(child_errno);
    return nullptr;
  }

  // Through syscall: the glibc header of Debian 12 lacks C linkage for it.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidfd));
}

std::vector<std::string> ChildProcess::CallerEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  return env;
}

ChildProcess::~ChildProcess() {
  if (pidfd_ >= 0) close(pidfd_);
  if (!reaped_) ReapInBackground(pid_, std::move(exit_notice_));
}

void ChildProcess::NotifyExitAfterRelease(ExitNotice notice) { exit_notice_ = std::move(notice); }

int ChildProcess::TryReap() {
  if (reaped_) return 1;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  if (done == 0) return 0;
  reaped_ = true;
  status_ = status;
  return 1;
}

uint32_t ChildProcess::Wait(uint32_t timeout_ms) {
  std::string unused;
  return WaitReading(timeout_ms, -1, unused, 0);
}

uint32_t ChildProcess::WaitReading(uint32_t timeout_ms, int fd, std::string& out, size_t limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  size_t kept = 0;
  // Reads what `fd` has now; false at its end.
  auto read_some = [&]() {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0) {
      size_t take = std::min(limit - kept, static_cast<size_t>(n));
      out.append(buf, take);
      kept += take;
      return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
  };

  for (;;) {
    int reaped = TryReap();
    if (reaped < 0) return WAIT_FAILED;
    if (reaped > 0) {
      // Take what the child left in the pipe, without waiting for other
      // holders of its write end.
      while (fd >= 0) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !read_some()) break;
      }
      return WAIT_OBJECT_0;
    }

    int slice = -1;
    if (timeout_ms != kInfinite) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return WAIT_TIMEOUT;
      slice = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
    }
    if (pidfd_ < 0) slice = slice < 0 ? kPollSliceMs : std::min(slice, kPollSliceMs);

    struct pollfd fds[2];
    nfds_t count = 0;
    if (pidfd_ >= 0) fds[count++] = {pidfd_, POLLIN, 0};
    const nfds_t fd_index = count;
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    int ready = poll(fds, count, slice);
    if (ready < 0 && errno != EINTR) {
      SetLastErrorFromErrno(errno);
      return WAIT_FAILED;
    }
    if (ready > 0 && fd >= 0 && fds[fd_index].revents != 0 && !read_some()) fd = -1;
  }
}

bool ChildProcess::GetExitCode(uint32_t& code) {
  int reaped = TryReap();
  if (reaped < 0) return false;
  code = reaped > 0 ? static_cast<uint32_t>(ExitCodeOf(status_)) : kStillActive;
  return true;
}
