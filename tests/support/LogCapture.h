// Collects the messages of the image's log while the object lives, through
// the log callback, from any thread. The log goes back to its fresh state on
// entry and on exit, so captures in consecutive tests do not see each other.
// An optional hook sees each line as it is written, on the logging thread.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/LogUtils.h"

class LogCapture {
 public:
  struct Line {
    KorvaLogLevel level;
    std::string message;
  };

  using Hook = std::function<void(const Line&)>;

  explicit LogCapture(Hook hook = nullptr) : hook_(std::move(hook)) {
    LogUtils::GetInstance()->ResetForTesting();
    LogUtils::GetInstance()->SetLogCallback([this](char* message, KorvaLogLevel level) {
      Line line{level, message};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
      if (hook_) hook_(line);
    });
  }
  ~LogCapture() { LogUtils::GetInstance()->ResetForTesting(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // True when a line of `level` has exactly `message`.
  bool Has(KorvaLogLevel level, const std::string& message) const {
    return Any([&](const Line& line) { return line.level == level && line.message == message; });
  }

  // How many lines of `level` have exactly `message`.
  size_t Count(KorvaLogLevel level, const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
      return line.level == level && line.message == message;
    }));
  }

  // True when a line of `level` starts with `prefix`.
  bool HasPrefix(KorvaLogLevel level, const std::string& prefix) const {
    return Any([&](const Line& line) {
      return line.level == level && line.message.rfind(prefix, 0) == 0;
    });
  }

  // Every line, one a row, for failure messages.
  std::string Dump() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const Line& line : lines_) out += std::to_string(line.level) + " " + line.message + "\n";
    return out;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  template <typename Pred>
  bool Any(Pred pred) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), pred);
  }

  const Hook hook_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};
