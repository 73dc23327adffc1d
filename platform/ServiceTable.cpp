#include "platform/ServiceTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/LastError.h"
#include "platform/ProcessInformation.h"
#include "platform/RuntimeFolders.h"
#include "platform/ServiceControlChannel.h"
#include "platform/SystemdUnit.h"
#include "platform/WindowsCommandLine.h"

namespace {

constexpr size_t kMaxNameLength = 256;
constexpr char kRecordSuffix[] = ".service";
// How long a started service has to report before a wait for it gives up,
// as the Windows service control manager allows.
constexpr uint32_t kStartWaitHintMs = 30000;
// How long a control may take the service to answer.
constexpr uint32_t kControlTimeoutMs = 30000;
constexpr char kServicePath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// Settings of the caller that a service takes along when they are set.
constexpr const char* kPassedSettings[] = {"KORVA_SYSTEM_ROOT", "KORVA_SESSION_USER"};

std::string Key(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Record values are one line each: "%", control characters and DEL are
// written as "%XX".
std::string EscapeValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '%' || byte < 0x20 || byte == 0x7f) {
      char buf[4];
      std::snprintf(buf, sizeof(buf), "%%%02X", byte);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool UnescapeValue(const std::string& text, std::string& value) {
  value.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      value += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    value += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

bool ParseNumber(const std::string& text, uint64_t limit, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (result > (limit - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// The start time (in clock ticks since boot) of a process that has not
// ended; nothing for a process that is gone or a zombie. Service processes
// are real ones, so the kernel's /proc is asked even under a fixture root.
// A process that has ended is an answer, not a failure: the caller's last
// error stays as it was.
std::optional<uint64_t> LiveStartTime(uint32_t pid) {
  const uint32_t last_error = GetLastError();
  std::unique_ptr<ProcessInformation> process = ProcessInformation::OpenOnRealRoot(pid);
  std::optional<ProcessInformation::Stat> stat;
  if (process) stat = process->ReadStat();
  SetLastError(last_error);
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  return stat->start_ticks;
}

// The whole of a record file; false with errno set.
bool ReadRecordFile(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t got;
  while ((got = read(fd, buf, sizeof(buf))) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    text.append(buf, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

// Makes `path` with `mode`, and the folders above it (0755) that are
// missing.
bool MakeFolder(const std::string& path, mode_t mode) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string level = path.substr(0, slash);
    if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace

struct ServiceTable::Record {
  std::string name;
  std::string binary_path;
  uint32_t start_type = SERVICE_AUTO_START;
  uint32_t error_control = SERVICE_ERROR_NORMAL;
  ServiceStatus status;
  uint32_t pid = 0;
  uint64_t pid_start = 0;
  bool delete_pending = false;
  std::string unit;  // the systemd unit written for the service, if any

  // Process `process_id` has become the service, and has yet to report.
  void MarkStartPending(uint32_t process_id) {
    pid = process_id;
    pid_start = LiveStartTime(process_id).value_or(0);
    status.current_state = SERVICE_START_PENDING;
    status.controls_accepted = 0;
    status.win32_exit_code = 0;
    status.service_specific_exit_code = 0;
    status.check_point = 0;
    status.wait_hint = kStartWaitHintMs;
  }

  std::string Serialize() const {
    std::ostringstream out;
    out << "name=" << EscapeValue(name) << "\n"
        << "binary_path=" << EscapeValue(binary_path) << "\n"
        << "service_type=" << status.service_type << "\n"
        << "start_type=" << start_type << "\n"
        << "error_control=" << error_control << "\n"
        << "state=" << status.current_state << "\n"
        << "controls_accepted=" << status.controls_accepted << "\n"
        << "win32_exit_code=" << status.win32_exit_code << "\n"
        << "service_exit_code=" << status.service_specific_exit_code << "\n"
        << "check_point=" << status.check_point << "\n"
        << "wait_hint=" << status.wait_hint << "\n"
        << "pid=" << pid << "\n"
        << "pid_start=" << pid_start << "\n"
        << "delete_pending=" << (delete_pending ? 1 : 0) << "\n"
        << "unit=" << EscapeValue(unit) << "\n";
    return out.str();
  }

  bool Parse(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) return false;
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    auto number = [&fields](const char* key, uint32_t& value) {
      uint64_t parsed = 0;
      if (!ParseNumber(fields[key], UINT32_MAX, parsed)) return false;
      value = static_cast<uint32_t>(parsed);
      return true;
    };
    if (!UnescapeValue(fields["name"], name) || name.empty() ||
        !UnescapeValue(fields["binary_path"], binary_path) ||
        !UnescapeValue(fields["unit"], unit)) {
      return false;
    }
    uint32_t pending = 0;
    if (!number("service_type", status.service_type) || !number("start_type", start_type) ||
        !number("error_control", error_control) || !number("state", status.current_state) ||
        !number("controls_accepted", status.controls_accepted) ||
        !number("win32_exit_code", status.win32_exit_code) ||
        !number("service_exit_code", status.service_specific_exit_code) ||
        !number("check_point", status.check_point) || !number("wait_hint", status.wait_hint) ||
        !number("pid", pid) || !ParseNumber(fields["pid_start"], UINT64_MAX, pid_start) ||
        !number("delete_pending", pending)) {
      return false;
    }
    delete_pending = pending != 0;
    return true;
  }
};

// The table's exclusive lock, held for one operation.
class ServiceTable::Lock {
 public:
  explicit Lock(const std::string& services_dir) {
    const std::string path = services_dir + "/.lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      code_ = SetLastErrorFromErrno(errno);
      return;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      code_ = SetLastErrorFromErrno(errno);
      close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~Lock() {
    if (fd_ >= 0) close(fd_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // ERROR_SUCCESS once the lock is held.
  uint32_t code() const { return code_; }

 private:
  int fd_ = -1;
  uint32_t code_ = ERROR_SUCCESS;
};

namespace {

// The settings a service process gets besides those of its launcher: its
// name and the folders of the table that started it.
std::vector<std::string> ServiceSettings(const std::string& name,
                                         const ServiceTable::Places& places) {
  std::vector<std::string> env = {std::string(kServiceNameVariable) + "=" + name,
                                  "KORVA_STATE_DIR=" + places.state_dir,
                                  "KORVA_RUN_DIR=" + places.run_dir};
  for (const char* setting : kPassedSettings) {
    if (const char* value = secure_getenv(setting)) env.push_back(std::string(setting) + "=" + value);
  }
  return env;
}

// A clean environment, as a service manager gives its services: a fixed
// PATH, the caller's locale, the service settings and the caller's other
// product settings (KORVA_*), as a unit's Environment= lines would give.
std::vector<std::string> StartEnvironment(const std::string& name,
                                          const ServiceTable::Places& places) {
  std::vector<std::string> env = {kServicePath};
  const std::vector<std::string> settings = ServiceSettings(name, places);
  const auto is_set = [&settings](const std::string& entry) {
    const std::string prefix = entry.substr(0, entry.find('=') + 1);
    return std::any_of(settings.begin(), settings.end(), [&prefix](const std::string& setting) {
      return setting.rfind(prefix, 0) == 0;
    });
  };
  for (const std::string& entry : ChildProcess::CallerEnvironment()) {
    if (entry.rfind("LANG=", 0) == 0 || entry.rfind("LC_", 0) == 0 ||
        (entry.rfind("KORVA_", 0) == 0 && entry.find('=') != std::string::npos &&
         !is_set(entry))) {
      env.push_back(entry);
    }
  }
  for (const std::string& setting : settings) env.push_back(setting);
  return env;
}

}  // namespace

ServiceTable::Places ServiceTable::DefaultPlaces() {
  const std::string root = RuntimeFolders::SystemRoot();
  return Places{RuntimeFolders::StateDir(), RuntimeFolders::RunDir(),
                root + "/run/systemd/system", root + "/etc/systemd/system"};
}

std::unique_ptr<ServiceTable> ServiceTable::Open() { return Open(DefaultPlaces()); }

std::unique_ptr<ServiceTable> ServiceTable::Open(Places places) {
  std::unique_ptr<ServiceTable> table(new ServiceTable(std::move(places)));
  const std::string dir = table->ServicesDir();
  if (!MakeFolder(dir, 0700)) return nullptr;
  // Whoever may write the records chooses what Start runs.
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return table;
}

bool ServiceTable::IsValidName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

bool ServiceTable::IsRecordOf(const std::string& file_key, const Record& record) {
  // A record names the service of its own file, and its unit is the one
  // Create writes for that name: nothing in a record leads outside the
  // services and unit folders, or to another service's files.
  return IsValidName(record.name) && Key(record.name) == file_key &&
         (record.unit.empty() || record.unit == SystemdUnit::FileName(record.name));
}

std::string ServiceTable::ServicesDir() const { return places_.state_dir + "/services"; }

std::string ServiceTable::RecordPath(const std::string& name) const {
  return ServicesDir() + "/" + Key(name) + kRecordSuffix;
}

std::string ServiceTable::ControlSocketPath(const std::string& name) const {
  return places_.run_dir + "/service-" + Key(name) + ".sock";
}

uint32_t ServiceTable::Load(const std::string& name, Record& record) {
  std::string text;
  if (!ReadRecordFile(RecordPath(name), text)) {
    if (errno == ENOENT) return ERROR_SERVICE_DOES_NOT_EXIST;
    return SetLastErrorFromErrno(errno);
  }
  if (!record.Parse(text) || !IsRecordOf(Key(name), record)) {
    SetLastError(ERROR_INVALID_DATA);
    return ERROR_INVALID_DATA;
  }
  if (record.status.current_state == SERVICE_STOPPED || record.pid == 0) return ERROR_SUCCESS;
  std::optional<uint64_t> start = LiveStartTime(record.pid);
  if (start && (record.pid_start == 0 || *start == record.pid_start)) return ERROR_SUCCESS;

  // The process ended without reporting STOPPED.
  record.status.current_state = SERVICE_STOPPED;
  record.status.controls_accepted = 0;
  record.status.win32_exit_code = ERROR_PROCESS_ABORTED;
  record.status.check_point = 0;
  record.status.wait_hint = 0;
  record.pid = 0;
  record.pid_start = 0;
  if (record.delete_pending) {
    uint32_t code = Remove(record);
    return code == ERROR_SUCCESS ? ERROR_SERVICE_DOES_NOT_EXIST : code;
  }
  return Save(record);
}

uint32_t ServiceTable::Save(const Record& record) {
  if (!AtomicFile::Replace(RecordPath(record.name), record.Serialize(), 0600)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

uint32_t ServiceTable::Remove(const Record& record) {
  if (unlink(RecordPath(record.name).c_str()) != 0 && errno != ENOENT) {
    return SetLastErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

template <typename Body>
uint32_t ServiceTable::WithLockedRecord(const std::string& name, Body body) {
  if (!IsValidName(name)) return ERROR_INVALID_NAME;
  Lock lock(ServicesDir());
  if (lock.code() != ERROR_SUCCESS) return lock.code();
  Record record;
  const uint32_t loaded = Load(name, record);
  if (loaded != ERROR_SUCCESS) return loaded;
  return body(record);
}

uint32_t ServiceTable::Create(const std::string& name, const std::string& binary_path) {
  if (!IsValidName(name)) return ERROR_INVALID_NAME;
  Lock lock(ServicesDir());
  if (lock.code() != ERROR_SUCCESS) return lock.code();

  Record existing;
  const uint32_t found = Load(name, existing);
  if (found == ERROR_SUCCESS) {
    return existing.delete_pending ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
  }
  if (found != ERROR_SERVICE_DOES_NOT_EXIST) return found;

  Record record;
  record.name = name;
  record.binary_path = binary_path;
  record.status.service_type = SERVICE_WIN32_OWN_PROCESS;
  record.status.current_state = SERVICE_STOPPED;

  if (SystemdUnit::Usable(places_.systemd_dir, places_.unit_dir)) {
    const std::string text = SystemdUnit::Text(
        name, WindowsCommandLine::ToArgv(binary_path), ServiceSettings(name, places_));
    if (text.empty()) return GetLastError();
    const std::string file_name = SystemdUnit::FileName(name);
    const uint32_t written = SystemdUnit::Install(places_.unit_dir, file_name, text);
    if (written == ERROR_ALREADY_EXISTS) return ERROR_SERVICE_EXISTS;
    if (written != ERROR_SUCCESS) return written;
    record.unit = file_name;
  }
  const uint32_t saved = Save(record);
  if (saved != ERROR_SUCCESS && !record.unit.empty()) {
    SystemdUnit::Remove(places_.unit_dir, record.unit);
  }
  return saved;
}

uint32_t ServiceTable::Find(const std::string& name) {
  if (!IsValidName(name)) return ERROR_INVALID_NAME;
  struct stat st;
  if (stat(RecordPath(name).c_str(), &st) == 0) return ERROR_SUCCESS;
  return errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : SetLastErrorFromErrno(errno);
}

uint32_t ServiceTable::Delete(const std::string& name) {
  return WithLockedRecord(name, [&](Record& record) -> uint32_t {
    if (record.delete_pending) return ERROR_SERVICE_MARKED_FOR_DELETE;

    if (!record.unit.empty()) {
      SystemdUnit::Remove(places_.unit_dir, record.unit);
      record.unit.clear();
    }
    if (record.status.current_state == SERVICE_STOPPED) return Remove(record);
    record.delete_pending = true;
    return Save(record);
  });
}

uint32_t ServiceTable::Query(const std::string& name, ServiceStatusProcess& status) {
  return WithLockedRecord(name, [&](Record& record) -> uint32_t {
    static_cast<ServiceStatus&>(status) = record.status;
    status.process_id = record.pid;
    status.service_flags = 0;
    return ERROR_SUCCESS;
  });
}

uint32_t ServiceTable::Start(const std::string& name) {
  // The lock is held until the record names the new process, so that the
  // process cannot report before.
  return WithLockedRecord(name, [&](Record& record) -> uint32_t {
    if (record.delete_pending) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (record.status.current_state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;

    LaunchSpec spec;
    spec.argv = WindowsCommandLine::ToArgv(record.binary_path);
    if (spec.argv.empty()) return ERROR_FILE_NOT_FOUND;
    spec.program = spec.argv[0];
    spec.search_path = false;
    spec.env = StartEnvironment(record.name, places_);
    spec.new_session = true;
    spec.stdin_fd = spec.stdout_fd = spec.stderr_fd = LaunchSpec::kDevNull;
    // Dropping the handle leaves the process running; it is reaped once it
    // ends.
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(spec);
    if (!child) return GetLastError();

    record.MarkStartPending(static_cast<uint32_t>(child->pid()));
    return Save(record);
  });
}

uint32_t ServiceTable::Control(const std::string& name, uint32_t control, ServiceStatus& status) {
  if (!IsValidName(name)) return ERROR_INVALID_NAME;
  const bool own_control =
      control >= SERVICE_USER_CONTROL_FIRST && control <= SERVICE_USER_CONTROL_LAST;
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE && !own_control) {
    return ERROR_INVALID_PARAMETER;
  }
  const uint32_t acceptable = WithLockedRecord(name, [&](Record& record) -> uint32_t {
    const uint32_t state = record.status.current_state;
    if (state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    if (state != SERVICE_RUNNING) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (control == SERVICE_CONTROL_STOP &&
        (record.status.controls_accepted & SERVICE_ACCEPT_STOP) == 0) {
      return ERROR_INVALID_SERVICE_CONTROL;
    }
    return ERROR_SUCCESS;
  });
  if (acceptable != ERROR_SUCCESS) return acceptable;

  uint32_t result = ERROR_SUCCESS;
  const uint32_t sent =
      ServiceControlChannel::Send(ControlSocketPath(name), {control, 0, 0}, kControlTimeoutMs,
                                  result);
  if (sent != ERROR_SUCCESS) return sent;
  ServiceStatusProcess now;
  const uint32_t queried = Query(name, now);
  if (queried != ERROR_SUCCESS) return queried;
  status = now;
  return result;
}

uint32_t ServiceTable::Enumerate(std::vector<ServiceConfig>& services) {
  // Records are replaced whole, so they can be read without the lock.
  DIR* dir = opendir(ServicesDir().c_str());
  if (dir == nullptr) return SetLastErrorFromErrno(errno);
  std::vector<std::string> files;
  while (const dirent* entry = readdir(dir)) {
    const size_t length = std::strlen(entry->d_name);
    const size_t suffix = sizeof(kRecordSuffix) - 1;
    if (length > suffix && std::strcmp(entry->d_name + length - suffix, kRecordSuffix) == 0) {
      files.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  // File names are the lower-cased service names.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::string text;
    Record record;
    if (!ReadRecordFile(ServicesDir() + "/" + file, text) || !record.Parse(text) ||
        !IsRecordOf(file.substr(0, file.size() - (sizeof(kRecordSuffix) - 1)), record)) {
      continue;
    }
    services.push_back({record.name, record.binary_path});
  }
  return ERROR_SUCCESS;
}

uint32_t ServiceTable::Attach(const std::string& name) {
  return WithLockedRecord(name, [&](Record& record) -> uint32_t {
    const uint32_t self = static_cast<uint32_t>(getpid());
    if (record.pid == self) return ERROR_SUCCESS;
    if (record.pid != 0) return ERROR_SERVICE_ALREADY_RUNNING;
    if (record.delete_pending) return ERROR_SERVICE_MARKED_FOR_DELETE;

    record.MarkStartPending(self);
    return Save(record);
  });
}

uint32_t ServiceTable::SetStatus(const std::string& name, const ServiceStatus& status) {
  return WithLockedRecord(name, [&](Record& record) -> uint32_t {
    if (record.pid != static_cast<uint32_t>(getpid())) return ERROR_INVALID_HANDLE;

    record.status = status;
    if (status.current_state == SERVICE_STOPPED) {
      record.pid = 0;
      record.pid_start = 0;
      if (record.delete_pending) return Remove(record);
    }
    return Save(record);
  });
}
