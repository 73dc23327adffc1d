// The AI-traffic module's own log lines (log_utils), recorded for a test:
// the first use installs a host that keeps every line, with connection
// logging on. log_utils keeps the callback set last; each test of a
// program using this runs as a process of its own (as ctest runs it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "korva/callback_slot.h"
#include "korva/module_callback.h"
#include "proxy/log_utils.h"
#include "support/FakeModuleHost.h"

class ModuleLogRecorder {
 public:
  ModuleLogRecorder() {
    korva::log_utils::set_global_callback(std::make_shared<korva::CallbackSlot>(
        std::make_shared<korva::ModuleCallback>(&host_, "llm")));
    korva::log_utils::set_log_flags(true, false, false);
  }

  // Forgets the lines written so far.
  void Clear() { start_ = host_.lines().size(); }

  // The lines written since the last Clear, with their levels.
  std::vector<FakeModuleHost::Line> Lines() const {
    const auto lines = host_.lines();
    return std::vector<FakeModuleHost::Line>(lines.begin() + static_cast<std::ptrdiff_t>(start_),
                                             lines.end());
  }
  std::vector<std::string> Texts() const {
    const auto lines = host_.lines();
    std::vector<std::string> texts;
    for (size_t i = start_; i < lines.size(); ++i) texts.push_back(lines[i].text);
    return texts;
  }
  std::string Last() const {
    const auto texts = Texts();
    return texts.empty() ? std::string() : texts.back();
  }
  // Lines equal to `text`; CountContaining: lines holding it.
  size_t Count(const std::string& text) const {
    const auto texts = Texts();
    return std::count(texts.begin(), texts.end(), text);
  }
  size_t CountContaining(const std::string& text) const {
    const auto texts = Texts();
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

 private:
  FakeModuleHost host_;
  size_t start_ = 0;
};

// The process's recorder, installed on first use.
inline ModuleLogRecorder& ModuleLog() {
  static ModuleLogRecorder* recorder = new ModuleLogRecorder;  // lives as long as the process
  return *recorder;
}
