// Collects the messages of the image's log while the object lives, from any
// thread. The log object goes back to its fresh state afterwards.
#pragma once

#include <algorithm>
#include <mutex>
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
    LogUtils::GetInstance()->SetLogCallback([this](char* message, KorvaLogLevel level) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({level, message});
    });
  }
  ~LogCapture() { LogUtils::GetInstance()->ResetForTesting(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool Has(KorvaLogLevel level, const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) {
      return line.level == level && line.message == message;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};
