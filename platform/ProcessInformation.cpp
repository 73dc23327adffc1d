#include "platform/ProcessInformation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"
#include "platform/ScopedFd.h"

namespace {

constexpr const char* kDeletedSuffix = " (deleted)";
// PF_KTHREAD of the per-process flags.
constexpr uint64_t kKernelThreadFlag = 0x00200000;

std::string ProcDir() { return RuntimeFolders::SystemRoot() + "/proc"; }

// The error of a failed read inside an open /proc folder: once the process
// is reaped every read fails with ESRCH, which reads as "no such process".
void SetReadError(int err) {
  if (err == ESRCH) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    SetLastErrorFromErrno(err);
  }
}

std::string StripDeleted(std::string path) {
  const std::string suffix = kDeletedSuffix;
  if (path.size() > suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    path.resize(path.size() - suffix.size());
  }
  return path;
}

bool ParseUnsigned(const std::string& text, uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

int64_t ClockMs(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::unique_ptr<ProcessInformation> ProcessInformation::Open(uint32_t pid) {
  return OpenIn(ProcDir(), pid);
}

std::unique_ptr<ProcessInformation> ProcessInformation::OpenOnRealRoot(uint32_t pid) {
  return OpenIn("/proc", pid);
}

std::unique_ptr<ProcessInformation> ProcessInformation::OpenIn(const std::string& proc_dir,
                                                               uint32_t pid) {
  if (pid == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string dir = proc_dir + "/" + std::to_string(pid);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      SetLastError(ERROR_INVALID_PARAMETER);
    } else {
      SetLastErrorFromErrno(errno);
    }
    return nullptr;
  }
  return std::unique_ptr<ProcessInformation>(new ProcessInformation(pid, fd));
}

std::optional<std::vector<uint32_t>> ProcessInformation::AllIds() {
  DIR* dir = opendir(ProcDir().c_str());
  if (dir == nullptr) {
    SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  std::vector<uint32_t> ids;
  while (struct dirent* entry = readdir(dir)) {
    uint64_t id = 0;
    if (ParseUnsigned(entry->d_name, id) && id != 0 && id <= UINT32_MAX) {
      ids.push_back(static_cast<uint32_t>(id));
    }
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::map<uint64_t, std::vector<uint32_t>> ProcessInformation::SocketHolders(
    const std::vector<uint64_t>& inodes) {
  std::map<uint64_t, std::vector<uint32_t>> holders;
  if (inodes.empty()) return holders;
  const std::optional<std::vector<uint32_t>> ids = AllIds();
  if (!ids) return holders;
  for (uint32_t id : *ids) {
    const std::unique_ptr<ProcessInformation> process = Open(id);
    if (!process) continue;
    const std::optional<std::vector<uint64_t>> held = process->SocketInodes();
    if (!held) continue;
    for (uint64_t inode : *held) {
      if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
      std::vector<uint32_t>& of = holders[inode];
      // A process holds one socket through several descriptors at times.
      if (of.empty() || of.back() != id) of.push_back(id);
    }
  }
  return holders;
}

ProcessInformation::~ProcessInformation() { close(dir_fd_); }

std::optional<std::string> ProcessInformation::ReadFile(const char* name) const {
  ScopedFd fd(openat(dir_fd_, name, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    SetReadError(errno);
    return std::nullopt;
  }
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t got = read(fd.get(), buf, sizeof(buf));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetReadError(errno);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buf, static_cast<size_t>(got));
  }
  return content;
}

std::optional<std::string> ProcessInformation::ReadLink(const char* name) const {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t got = readlinkat(dir_fd_, name, buf.data(), buf.size());
    if (got < 0) {
      SetReadError(errno);
      return std::nullopt;
    }
    if (static_cast<size_t>(got) < buf.size()) return std::string(buf.data(), got);
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> ProcessInformation::ImagePath() const {
  std::optional<std::string> link = ReadLink("exe");
  if (!link) return std::nullopt;
  return StripDeleted(std::move(*link));
}

std::optional<std::vector<std::string>> ProcessInformation::Arguments() const {
  std::optional<std::string> raw = ReadFile("cmdline");
  if (!raw) return std::nullopt;
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw->size()) {
    size_t end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    args.push_back(raw->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<std::string> ProcessInformation::Name() const {
  std::optional<std::string> comm = ReadFile("comm");
  if (!comm) return std::nullopt;
  if (!comm->empty() && comm->back() == '\n') comm->pop_back();
  return comm;
}

std::optional<ProcessInformation::Stat> ProcessInformation::ReadStat() const {
  std::optional<std::string> raw = ReadFile("stat");
  if (!raw) return std::nullopt;
  // The name in parentheses may hold blanks and parentheses of its own; the
  // fields start after the last ")".
  size_t close_paren = raw->rfind(')');
  if (close_paren == std::string::npos) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  std::istringstream in(raw->substr(close_paren + 1));
  std::vector<std::string> fields;  // fields[0] is field 3 of proc(5)
  for (std::string field; in >> field;) fields.push_back(field);
  auto number = [&](size_t field_no) -> uint64_t {
    uint64_t value = 0;
    size_t index = field_no - 3;
    if (index < fields.size()) ParseUnsigned(fields[index], value);
    return value;
  };
  if (fields.size() < 20 || fields[0].size() != 1) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  Stat stat;
  stat.state = fields[0][0];
  stat.parent = static_cast<uint32_t>(number(4));
  stat.kernel_thread = (number(9) & kKernelThreadFlag) != 0;
  stat.user_ticks = number(14);
  stat.kernel_ticks = number(15);
  stat.start_ticks = number(22);
  stat.exit_status = static_cast<int>(number(52));
  return stat;
}

std::optional<uid_t> ProcessInformation::EffectiveUid() const {
  std::optional<std::string> status = ReadFile("status");
  if (!status) return std::nullopt;
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    uint64_t real = 0;
    uint64_t effective = 0;
    if (ids >> real >> effective) return static_cast<uid_t>(effective);
  }
  SetLastError(ERROR_INVALID_DATA);
  return std::nullopt;
}

std::optional<uint32_t> ProcessInformation::LoginSession() const {
  std::optional<std::string> text = ReadFile("sessionid");
  if (!text) return std::nullopt;
  uint64_t id = 0;
  if (!ParseUnsigned(*text, id) || id > UINT32_MAX) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  return static_cast<uint32_t>(id);
}

std::optional<std::vector<std::string>> ProcessInformation::ExecutableMappings() const {
  std::optional<std::string> maps = ReadFile("maps");
  if (!maps) return std::nullopt;
  std::vector<std::string> files;
  std::set<std::string> seen;
  std::istringstream lines(*maps);
  for (std::string line; std::getline(lines, line);) {
    // address perms offset dev inode path; the path may hold blanks.
    std::istringstream fields(line);
    std::string address, perms, offset, dev, inode;
    if (!(fields >> address >> perms >> offset >> dev >> inode)) continue;
    if (perms.size() < 3 || perms[2] != 'x') continue;
    std::string path;
    std::getline(fields, path);
    size_t start = path.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    path = StripDeleted(path.substr(start));
    if (path.empty() || path[0] != '/') continue;  // [vdso], [stack], ...
    if (seen.insert(path).second) files.push_back(path);
  }
  return files;
}

DIR* ProcessInformation::OpenDescriptors() const {
  int fd = openat(dir_fd_, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetReadError(errno);
    return nullptr;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    SetReadError(errno);
    close(fd);
  }
  return dir;
}

std::optional<uint32_t> ProcessInformation::DescriptorCount() const {
  DIR* dir = OpenDescriptors();
  if (dir == nullptr) return std::nullopt;
  uint32_t count = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

std::optional<std::vector<uint64_t>> ProcessInformation::SocketInodes() const {
  DIR* dir = OpenDescriptors();
  if (dir == nullptr) return std::nullopt;
  std::vector<uint64_t> inodes;
  const std::string prefix = "socket:[";
  char target[64];
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ssize_t got = readlinkat(dirfd(dir), entry->d_name, target, sizeof(target));
    if (got <= 0 || static_cast<size_t>(got) >= sizeof(target)) continue;
    std::string link(target, static_cast<size_t>(got));
    if (link.rfind(prefix, 0) != 0 || link.back() != ']') continue;
    uint64_t inode = 0;
    if (ParseUnsigned(link.substr(prefix.size(), link.size() - prefix.size() - 1), inode)) {
      inodes.push_back(inode);
    }
  }
  closedir(dir);
  return inodes;
}

std::optional<uint64_t> ProcessInformation::ResidentBytes() const {
  std::optional<std::string> statm = ReadFile("statm");
  if (!statm) return std::nullopt;
  std::istringstream fields(*statm);
  uint64_t size = 0;
  uint64_t resident = 0;
  if (!(fields >> size >> resident)) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

std::optional<std::string> ProcessInformation::CurrentDirectory() const {
  return ReadLink("cwd");
}

uint64_t ProcessInformation::TicksPerSecond() {
  long ticks = sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
}

int64_t ProcessInformation::StartTimeUnixMs(uint64_t start_ticks) {
  // The moment of boot on the wall clock, from two clocks read together;
  // the start ticks count on the boot clock.
  const int64_t boot_ms = ClockMs(CLOCK_REALTIME) - ClockMs(CLOCK_BOOTTIME);
  return boot_ms + static_cast<int64_t>(start_ticks * 1000 / TicksPerSecond());
}
