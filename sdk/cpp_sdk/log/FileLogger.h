// The file sink of the log front end.
//
// Writing log files, with their size limit and rotation into zip archives,
// arrives with the zip layer; until then the sink opens no file and drops
// what it is given, so a log stays console-only.
#pragma once

#include <string>

#include "log/IFileLogger.h"

class FileLogger : public IFileLogger {
 public:
  FileLogger() = default;
  ~FileLogger() = default;

  int Init(const std::string& base_path, int max_file_size_mb, int backup_count) override;
  void SetMaxFileSize(int upper_bound_mb) override;
  void Write(bool flush, const char* line) override;
  void SetFileMode(const std::string& mode) override;
};
