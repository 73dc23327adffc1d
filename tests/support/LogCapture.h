// Collects the lines the image's log writes while the object lives, through
// the log callback. The log is reset on entry and on exit, so captures in
// consecutive tests of one program do not see each other.
#pragma once

#include <string>
#include <vector>

#include "log/LogUtils.h"

class LogCapture {
 public:
  struct Line {
    KorvaLogLevel level;
    std::string message;
  };

  LogCapture() {
    LogUtils::GetInstance()->ResetForTesting();
    LogUtils::GetInstance()->SetLogCallback(
        [this](char* message, KorvaLogLevel level) { lines_.push_back({level, message}); });
  }
  ~LogCapture() { LogUtils::GetInstance()->ResetForTesting(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<Line>& lines() const { return lines_; }

  // Every line, one a row, for failure messages.
  std::string Dump() const {
    std::string out;
    for (const Line& line : lines_) {
      out += std::to_string(line.level) + " " + line.message + "\n";
    }
    return out;
  }

  // True when a line of `level` has exactly `message`.
  bool Has(KorvaLogLevel level, const std::string& message) const {
    for (const Line& line : lines_) {
      if (line.level == level && line.message == message) return true;
    }
    return false;
  }

  // True when a line of `level` starts with `prefix`.
  bool HasPrefix(KorvaLogLevel level, const std::string& prefix) const {
    for (const Line& line : lines_) {
      if (line.level == level && line.message.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  std::vector<Line> lines_;
};
