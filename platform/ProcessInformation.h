// The stand-in for what Windows tells about a process: the process list
// (Toolhelp and WTS enumeration), QueryFullProcessImageName, the parameters
// block that NtQueryInformationProcess leads to (command line, current
// folder), the module list, the token's user and logon session, the handle
// count, the working set and the process times. Everything is read from
// <root>/proc/<pid>, <root> being RuntimeFolders::SystemRoot().
//
// An object keeps the process's /proc folder open. Every read through it
// answers about the process that was opened or fails once that process has
// been reaped: a process that later gets the same id is never read.
//
// Failures return nullopt (or null) with the last error set: Open gives 87
// for an id that names no process (what OpenProcess says); reads give 5
// where the caller may not look (another account's process without the
// right to trace it) and 2 for what the process does not have (a kernel
// thread has no executable) or no longer has.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ProcessInformation {
 public:
  // What /proc/<pid>/stat tells, times in clock ticks.
  struct Stat {
    char state = '?';  // 'R', 'S', 'Z', ...
    uint32_t parent = 0;
    bool kernel_thread = false;
    uint64_t user_ticks = 0;
    uint64_t kernel_ticks = 0;
    uint64_t start_ticks = 0;  // since boot
    int exit_status = 0;       // the wait status of a process that has ended
  };

  static std::unique_ptr<ProcessInformation> Open(uint32_t pid);
  // Open in the kernel's own /proc whatever the system root says: for
  // processes the caller started itself, which run on the real machine
  // even while a test points the machine facts at a fixture tree.
  static std::unique_ptr<ProcessInformation> OpenOnRealRoot(uint32_t pid);
  // The ids of all processes, ascending; nullopt when /proc cannot be listed.
  static std::optional<std::vector<uint32_t>> AllIds();
  // For each of `inodes` that some process holds among its open
  // descriptors: the ids of those processes, ascending. A process whose
  // descriptors the caller may not list is not seen.
  static std::map<uint64_t, std::vector<uint32_t>> SocketHolders(
      const std::vector<uint64_t>& inodes);

  ~ProcessInformation();
  ProcessInformation(const ProcessInformation&) = delete;
  ProcessInformation& operator=(const ProcessInformation&) = delete;

  uint32_t pid() const { return pid_; }

  // The executable's full path; the " (deleted)" the kernel appends once
  // the file is gone is dropped.
  std::optional<std::string> ImagePath() const;
  // The argument vector, argv[0] included; empty for a kernel thread.
  std::optional<std::vector<std::string>> Arguments() const;
  // The name the process goes by (what it set with PR_SET_NAME, else the
  // first 15 bytes of its executable's name).
  std::optional<std::string> Name() const;
  std::optional<Stat> ReadStat() const;
  // The account the process acts as (its effective user id).
  std::optional<uid_t> EffectiveUid() const;
  // The audit session the process belongs to: the login that started it,
  // 4294967295 for processes started outside any login.
  std::optional<uint32_t> LoginSession() const;
  // The files mapped with execute permission (the executable and its shared
  // libraries), in address order, each once.
  std::optional<std::vector<std::string>> ExecutableMappings() const;
  // The number of open descriptors.
  std::optional<uint32_t> DescriptorCount() const;
  // The inodes of the sockets among the open descriptors.
  std::optional<std::vector<uint64_t>> SocketInodes() const;
  // Resident memory in bytes.
  std::optional<uint64_t> ResidentBytes() const;
  std::optional<std::string> CurrentDirectory() const;

  // Clock ticks per second, for the tick counts of Stat.
  static uint64_t TicksPerSecond();
  // When a process that started `start_ticks` after boot started, in ms
  // since 1970-01-01 UTC.
  static int64_t StartTimeUnixMs(uint64_t start_ticks);

 private:
  ProcessInformation(uint32_t pid, int dir_fd) : pid_(pid), dir_fd_(dir_fd) {}

  // Open with the process folders under `proc_dir`.
  static std::unique_ptr<ProcessInformation> OpenIn(const std::string& proc_dir, uint32_t pid);

  std::optional<std::string> ReadFile(const char* name) const;
  std::optional<std::string> ReadLink(const char* name) const;
  // The process's descriptor folder, listed; null with the last error set.
  DIR* OpenDescriptors() const;

  uint32_t pid_;
  int dir_fd_;
};
