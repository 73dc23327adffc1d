// The lines a module wrote into a FakeModuleHost, read as texts of one
// module id ("[<id>] <text>"), with generous waits for tests whose module
// logs from threads of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/FakeModuleHost.h"

class HostLines {
 public:
  HostLines(const FakeModuleHost& host, const std::string& module_id)
      : host_(host), prefix_("[" + module_id + "] ") {}

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const FakeModuleHost::Line& line : host_.lines()) texts.push_back(line.text);
    return texts;
  }
  // The lines from the first one equal to `first` (without the id) on.
  std::vector<std::string> TextsFrom(const std::string& first) const {
    const std::vector<std::string> texts = Texts();
    const auto at = std::find(texts.begin(), texts.end(), prefix_ + first);
    return std::vector<std::string>(at, texts.end());
  }
  size_t Count(const std::string& text) const {
    const std::vector<std::string> texts = Texts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), prefix_ + text));
  }
  // Lines that contain `text` anywhere.
  size_t CountContaining(const std::string& text) const {
    const std::vector<std::string> texts = Texts();
    return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }
  bool WaitFor(const std::string& text, size_t count = 1) const {
    return Eventually([&] { return Count(text) >= count; });
  }
  // The number that ends the `nth` line beginning with `text` ("Proxy
  // server started on port "), once it has come; 0 when it never came.
  uint16_t WaitForPort(const std::string& text, size_t nth = 1) const {
    uint16_t port = 0;
    Eventually([&] {
      size_t seen = 0;
      for (const std::string& line : Texts()) {
        if (line.rfind(prefix_ + text, 0) == 0 && ++seen == nth) {
          port = static_cast<uint16_t>(std::stoi(line.substr(prefix_.size() + text.size())));
          return true;
        }
      }
      return false;
    });
    return port;
  }
  // Every line, one a line, for failure messages.
  std::string Dump() const {
    std::string text;
    for (const std::string& line : Texts()) text += line + "\n";
    return text;
  }

 private:
  const FakeModuleHost& host_;
  const std::string prefix_;
};
