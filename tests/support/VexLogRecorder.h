// Records the lines of the access-management client's log front. Installed
// as the process's sink on first use, before any client connects, so the
// client's console logger stays out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vex_client/src/lib/log_facade.h"

class VexLogRecorder : public vex_client::log::Sink {
 public:
  struct Line {
    vex_client::log::Level level;
    std::string message;
  };

  // The process's recorder, emptied. It must be the first sink of the
  // process: every test of a program that uses it calls this first.
  static VexLogRecorder& Fresh() {
    static VexLogRecorder* recorder = [] {
      auto* made = new VexLogRecorder;  // lives as long as the process
      struct Forward : vex_client::log::Sink {
        VexLogRecorder* to;
        explicit Forward(VexLogRecorder* r) : to(r) {}
        void write(vex_client::log::Level level, std::string_view target,
                   std::string_view message) override {
          to->write(level, target, message);
        }
      };
      EXPECT_TRUE(vex_client::log::install_sink(std::make_unique<Forward>(made)))
          << "another log sink was installed first";
      return made;
    }();
    std::lock_guard<std::mutex> lock(recorder->mutex_);
    recorder->lines_.clear();
    return *recorder;
  }

  void write(vex_client::log::Level level, std::string_view, std::string_view message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, std::string(message)});
    changed_.notify_all();
  }

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  size_t Count(vex_client::log::Level level, const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
      return line.level == level && line.message == message;
    });
  }

  // Waits (bounded) until `count` lines of `level` start with `prefix`.
  bool WaitFor(vex_client::log::Level level, const std::string& prefix, size_t count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
               return l.level == level && l.message.rfind(prefix, 0) == 0;
             })) >= count;
    });
  }

  std::string Dump() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const Line& line : lines_) {
      out += std::string(vex_client::log::level_name(line.level)) + " " + line.message + "\n";
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
};
