// The file sink of the log front end.
//
// The files of one log share a base path B: the live file is B_<slot>.log
// and the archive of a slot is B_<slot>.zip, slots 0 to the backup count.
// Lines collect in memory and reach the file in batches: at once for a
// flush request (warning and error lines), when the buffer passes 10240
// bytes, or when more than 5000 ms have passed since the last batch. When
// the live file has passed its size limit, the next `Write` zips it into its
// slot's archive, removes it once the archive is complete, and goes on in
// the next slot's file, started empty.
//
// `Write` may be called from any thread; the other operations belong to
// start-up and shutdown.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

#include "log/IFileLogger.h"

class FileLogger final : public IFileLogger {
 public:
  FileLogger() = default;
  // Writes the buffer and closes the file.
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

 private:
  class Lock;

  void FlushBuffer(bool flush);
  // Writes the buffer to the stream and empties it; reopens a failed stream.
  void WriteBatch();
  bool OpenForAppend(const std::string& path);
  bool RotateLogFile();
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
};
