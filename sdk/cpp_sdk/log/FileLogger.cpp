#include "log/FileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>

#include "base/TimeUtils.h"
#include "file/FileCompressUtils.h"
#include "file/FileUtils.h"
#include "platform/LastError.h"

namespace {

constexpr size_t kBatchBytes = 10240;
constexpr uint64_t kBatchIntervalMs = 5000;
constexpr int64_t kBytesPerMb = 1048576;
constexpr char kDefaultFileMode[] = "640";
constexpr char kArchiveMode[] = "440";

// The sink whose lock the calling thread holds. The file operations the sink
// calls may log, and those lines come back to `Write` on the same thread.
thread_local const FileLogger* tls_locked_sink = nullptr;

// Zips `live` into `zip` (replacing an older archive) and removes `live`
// once the archive is complete. A failed archive is removed and the live
// file stays.
void ArchiveLogFile(const std::string& live, const std::string& zip) {
  remove(zip.c_str());
  FileCompressUtils compress;
  std::string error;
  if (!compress.CompressFilesToZip(zip, {{live, 0}}, error, "")) {
    remove(zip.c_str());
    return;
  }
  FileUtils::ChangeUnixFileMode(zip, kArchiveMode);
  remove(live.c_str());
}

}  // namespace

class FileLogger::Lock {
 public:
  explicit Lock(FileLogger* sink) : guard_(sink->mutex_), saved_(tls_locked_sink) {
    tls_locked_sink = sink;
  }
  ~Lock() { tls_locked_sink = saved_; }

  // Releases the sink while waiting for `event`.
  void Wait(std::condition_variable& event) { event.wait(guard_); }

 private:
  std::unique_lock<std::mutex> guard_;
  const FileLogger* saved_;
};

FileLogger::~FileLogger() {
  stream_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  stream_.flush();
  stream_.close();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  archive_queued_.notify_all();
  if (archiver_.joinable()) archiver_.join();
}

FileLogger* FileLogger::GetInstance() {
  static FileLogger instance;
  return &instance;
}

int FileLogger::Init(const std::string& base_path, int max_file_size_mb, int backup_count) {
  Lock lock(this);
  // The slot to go on in is chosen among complete live files.
  WaitForArchives(lock);
  // The lines given to the file open so far belong to it.
  if (stream_.is_open()) {
    stream_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    stream_.flush();
    buffer_.clear();
    stream_.close();
    position_ = -1;
  }
  base_path_ = base_path;
  size_limit_mb_ = max_file_size_mb < lower_bound_mb_ ? lower_bound_mb_ : max_file_size_mb;
  if (size_limit_mb_ >= upper_bound_mb_) size_limit_mb_ = upper_bound_mb_;
  backup_count_ = backup_count < 1 ? 1 : backup_count;
  if (backup_count_ > backup_limit_) backup_count_ = backup_limit_;
  return OpenForAppend(SelectLogFile()) ? 0 : -1;
}

int FileLogger::Init(const std::string& base_path, int max_file_size_mb) {
  return Init(base_path, max_file_size_mb, default_backup_count_);
}

void FileLogger::SetMaxFileSize(int upper_bound_mb) {
  Lock lock(this);
  upper_bound_mb_ = upper_bound_mb;
}

void FileLogger::SetFileMode(const std::string& mode) {
  Lock lock(this);
  WaitForArchives(lock);
  mode_ = mode;
  FileUtils::ChangeUnixFileMode(SelectLogFile(), GetFileMode());
}

void FileLogger::Close() {
  Lock lock(this);
  stream_.close();
  position_ = -1;
}

void FileLogger::Write(bool flush, const char* line) {
  if (tls_locked_sink == this) {
    // A line logged by the sink's own file work: it joins the buffer.
    buffer_.append(line).push_back('\n');
    return;
  }
  Lock lock(this);
  // Nothing to write to before the first Init.
  if (base_path_.empty()) return;
  if (position_ > static_cast<int64_t>(size_limit_mb_) * kBytesPerMb) RotateLogFile(lock);
  buffer_.append(line).push_back('\n');
  FlushBuffer(flush);
}

void FileLogger::FlushBuffer(bool flush) {
  const uint64_t now = TimeUtils::GetTickCountMs();
  const bool due = flush || buffer_.size() > kBatchBytes || now < last_batch_ms_ ||
                   now - last_batch_ms_ > kBatchIntervalMs;
  if (due) WriteBatch();
}

void FileLogger::WriteBatch() {
  std::string notice;
  if (lost_lines_ > 0 && stream_.is_open()) {
    // What a failed batch left: maybe a cut line, ended here, and a count.
    if (EndsMidLine(path_)) notice = "\n";
    notice += "[log] " + std::to_string(lost_lines_) + " line(s) lost: the log file could not "
              "be written (" + lost_reason_ + ")\n";
  }
  const bool open = stream_.is_open();
  stream_.write(notice.data(), static_cast<std::streamsize>(notice.size()));
  stream_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  stream_.flush();
  const int err = errno;
  last_batch_ms_ = TimeUtils::GetTickCountMs();
  if (stream_.fail()) {
    // The batch is lost, counted for the next batch that is written; the log
    // goes on in the file a restart would pick.
    lost_lines_ += static_cast<uint64_t>(std::count(buffer_.begin(), buffer_.end(), '\n'));
    lost_reason_ = open ? std::strerror(err) : "no log file open";
    stream_.close();
    position_ = -1;
    OpenForAppend(SelectLogFile());
  } else {
    lost_lines_ = 0;
    position_ = static_cast<int64_t>(stream_.tellp());
  }
  buffer_.clear();
}

bool FileLogger::EndsMidLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char last = '\n';
  if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1) {
    last = '\n';
  }
  close(fd);
  return last != '\n';
}

bool FileLogger::OpenForAppend(const std::string& path) {
  if (!OpenStream(path, std::ios::out | std::ios::app | std::ios::ate, O_APPEND)) {
    const uint32_t code = SetLastErrorFromErrno(errno);
    fprintf(stdout, "[ERROR] open filename failed: %s error:%u\n", path.c_str(), code);
    fflush(stdout);
    position_ = -1;
    return false;
  }
  position_ = static_cast<int64_t>(stream_.tellp());
  path_ = path;
  return true;
}

bool FileLogger::OpenStream(const std::string& path, std::ios::openmode mode, int flags) {
  stream_.clear();
  // The file itself, never one that a link planted at the path leads to: the
  // stream opens the descriptor's own file through /proc.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
  if (fd < 0) return false;
  FileUtils::ChangeUnixFileMode(fd, path, GetFileMode());
  stream_.open("/proc/self/fd/" + std::to_string(fd), mode);
  const int err = errno;
  close(fd);
  errno = err;
  return stream_.is_open();
}

void FileLogger::RotateLogFile(Lock& lock) {
  // The next slot's file is truncated: its previous content must be in its
  // archive first. Another thread may rotate while this one waits.
  while (Archiving(LogFilePath(next_slot_ % (backup_count_ + 1)))) {
    lock.Wait(archive_done_);
    if (position_ <= static_cast<int64_t>(size_limit_mb_) * kBytesPerMb) return;
  }
  stream_.close();
  const int slot = current_slot_ % (backup_count_ + 1);
  Archive full{LogFilePath(slot), ZipFilePath(slot)};
  const std::string path = NextLogFile();
  position_ = OpenStream(path, std::ios::out | std::ios::trunc, O_TRUNC) ? 0 : -1;
  if (!archiver_.joinable()) {
    try {
      archiver_ = std::thread(&FileLogger::ArchiveLoop, this);
    } catch (const std::system_error&) {
      // No thread to be had: the writer archives the file itself.
      ArchiveLogFile(full.live, full.zip);
      return;
    }
  }
  archives_.push_back(std::move(full));
  archive_queued_.notify_one();
}

bool FileLogger::Archiving(const std::string& path) const {
  for (const Archive& archive : archives_) {
    if (archive.live == path) return true;
  }
  return false;
}

void FileLogger::WaitForArchives() {
  Lock lock(this);
  WaitForArchives(lock);
}

void FileLogger::WaitForArchives(Lock& lock) {
  while (!archives_.empty()) lock.Wait(archive_done_);
}

void FileLogger::ArchiveLoop() {
  std::unique_lock<std::mutex> guard(mutex_);
  for (;;) {
    archive_queued_.wait(guard, [this] { return stopping_ || !archives_.empty(); });
    if (archives_.empty()) return;
    const Archive next = archives_.front();
    // Lines the archiver logs come to `Write` like any other thread's.
    guard.unlock();
    ArchiveLogFile(next.live, next.zip);
    guard.lock();
    archives_.pop_front();
    archive_done_.notify_all();
  }
}

std::string FileLogger::SelectLogFile() {
  int chosen = 0;
  int64_t newest = 0;
  for (int i = 0; i <= backup_count_; ++i) {
    const int64_t modified = GetFileModifyTime(LogFilePath(i));
    if (modified >= newest) {
      newest = modified;
      chosen = modified == 0 ? 0 : i;
    }
  }
  current_slot_ = chosen;
  next_slot_ = chosen + 1;
  return LogFilePath(chosen);
}

std::string FileLogger::NextLogFile() {
  const int slot = next_slot_ % (backup_count_ + 1);
  current_slot_ = slot;
  next_slot_ = slot + 1;
  return LogFilePath(slot);
}

std::string FileLogger::GetFileMode() const { return mode_.empty() ? kDefaultFileMode : mode_; }

std::string FileLogger::LogFilePath(int slot) const {
  return base_path_ + "_" + std::to_string(slot) + ".log";
}

std::string FileLogger::ZipFilePath(int slot) const {
  return base_path_ + "_" + std::to_string(slot) + ".zip";
}

int64_t FileLogger::GetFileModifyTime(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_mtime);
}
