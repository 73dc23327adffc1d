// The file sink behind the log front end. `FileLogger` is its one
// implementation.
#pragma once

#include <string>

class IFileLogger {
 public:
  // Opens the live file of the log whose files share `base_path`.
  // Returns 0 when a file is open, -1 when none could be opened.
  virtual int Init(const std::string& base_path, int max_file_size_mb, int backup_count) = 0;
  virtual void SetMaxFileSize(int upper_bound_mb) = 0;
  // Queues `line` (without line end); `flush` writes the queue at once.
  virtual void Write(bool flush, const char* line) = 0;
  virtual void SetFileMode(const std::string& mode) = 0;
  virtual void Close() {}

 protected:
  // The owner destroys the sink through its concrete type.
  ~IFileLogger() = default;
};
