// The file sink of the log front end.
//
// The files of one log share a base path B: the live file is B_<slot>.log
// and the archive of a slot is B_<slot>.zip, slots 0 to the backup count.
// Lines collect in memory and reach the file in batches: at once for a
// flush request (warning and error lines), when the buffer passes 10240
// bytes, or when more than 5000 ms have passed since the last batch. When
// the live file has passed its size limit, the next `Write` goes on in the
// next slot's file, started empty, and hands the full file to the sink's
// archiver thread, which zips it into its slot's archive and removes it once
// the archive is complete. Zipping a full file takes a fraction of a second,
// so no logging thread waits for it; a `Write` only waits when the slot it
// rotates into is still being archived (all slots rotated through meanwhile).
//
// `Write` may be called from any thread; the other operations belong to
// start-up and shutdown.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "log/IFileLogger.h"

class FileLogger final : public IFileLogger {
 public:
  FileLogger() = default;
  // Writes the buffer, closes the file and finishes the archives due.
  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // A process-wide sink, made on first use. The log front end owns its own.
  static FileLogger* GetInstance();

  // Clamps the size limit to [20, upper bound] MB and the backup count to
  // [1, 5], and opens the most recently modified live file for appending.
  // A file already open gets its buffer and is closed first. 0, or -1 when
  // the file cannot be opened (the sink retries at the next batch).
  int Init(const std::string& base_path, int max_file_size_mb, int backup_count) override;
  // Init with one backup.
  int Init(const std::string& base_path, int max_file_size_mb);
  // The highest size limit the next Init accepts.
  void SetMaxFileSize(int upper_bound_mb) override;
  void Write(bool flush, const char* line) override;
  // Permission text of the live files ("640" when empty), applied at once.
  void SetFileMode(const std::string& mode) override;
  // Closes the file; the buffer stays, and the next due batch reopens.
  void Close() override;
  // Returns once every file rotated so far is archived (or has failed to be).
  void WaitForArchives();

 private:
  class Lock;
  // A full live file and the archive it goes into.
  struct Archive {
    std::string live;
    std::string zip;
  };

  void FlushBuffer(bool flush);
  // Writes the buffer to the stream and empties it; reopens a failed stream.
  // The first batch written after failed ones starts on a fresh line and
  // with one line saying how many lines were lost.
  void WriteBatch();
  static bool EndsMidLine(const std::string& path);
  bool OpenForAppend(const std::string& path);
  // Moves on to the next slot's file and queues the full one for archiving.
  void RotateLogFile(Lock& lock);
  // Whether `path` is a live file queued for archiving or being archived.
  bool Archiving(const std::string& path) const;
  void WaitForArchives(Lock& lock);
  void ArchiveLoop();
  std::string SelectLogFile();
  std::string NextLogFile();
  std::string GetFileMode() const;
  // Opens `stream_` (`mode`) on the file at `path` (open flags `flags`
  // added), never through a link, with the log's file mode.
  bool OpenStream(const std::string& path, std::ios::openmode mode, int flags);
  std::string LogFilePath(int slot) const;
  std::string ZipFilePath(int slot) const;
  static int64_t GetFileModifyTime(const std::string& path);

  std::ofstream stream_;
  // Where the stream stands, kept with each open and batch; -1 while no
  // file is open or the stream has failed, which never rotates.
  int64_t position_ = -1;
  std::string path_;  // the file open for appending
  // Lines of failed batches since the last one written, and why.
  uint64_t lost_lines_ = 0;
  std::string lost_reason_;
  std::string base_path_;
  std::string buffer_;
  std::string mode_;
  int32_t size_limit_mb_ = 0;
  int32_t upper_bound_mb_ = 200;
  int32_t lower_bound_mb_ = 20;
  int32_t backup_count_ = 0;
  int32_t next_slot_ = 0;
  int32_t backup_limit_ = 5;
  int32_t current_slot_ = 0;
  int32_t default_backup_count_ = 1;
  std::mutex mutex_;
  uint64_t last_batch_ms_ = 0;
  // Files for the archiver, oldest first; a job leaves the queue once done.
  std::deque<Archive> archives_;
  std::condition_variable archive_queued_;
  std::condition_variable archive_done_;
  bool stopping_ = false;
  // Started with the first rotation.
  std::thread archiver_;
};
