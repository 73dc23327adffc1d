// Installs pattern-library hooks for the lifetime of the object: memory from
// malloc, and every error and info line kept for the test to look at.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter/FilterHooks.h"

class FilterHookCapture {
 public:
  FilterHookCapture() {
    Errors().clear();
    Infos().clear();
    filter_hooks hooks = {&KeepError, &KeepInfo, &malloc, &free};
    filter_set_hooks(&hooks);
    filter_mem_check();  // counters start at 0
  }
  ~FilterHookCapture() { filter_set_hooks(nullptr); }
  FilterHookCapture(const FilterHookCapture&) = delete;
  FilterHookCapture& operator=(const FilterHookCapture&) = delete;

  static std::vector<std::string>& Errors() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::vector<std::string>& Infos() {
    static std::vector<std::string> lines;
    return lines;
  }
  static bool ErrorLogged(const std::string& line) { return Contains(Errors(), line); }
  static bool InfoLogged(const std::string& line) { return Contains(Infos(), line); }

 private:
  static std::string Format(const char* format, va_list args) {
    char line[4096];
    vsnprintf(line, sizeof(line), format, args);
    return line;
  }
  static int KeepError(const char* format, va_list args) {
    Errors().push_back(Format(format, args));
    return 0;
  }
  static int KeepInfo(const char* format, va_list args) {
    Infos().push_back(Format(format, args));
    return 0;
  }
  static bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& kept : lines) {
      if (kept == line) return true;
    }
    return false;
  }
};
