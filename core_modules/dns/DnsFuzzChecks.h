// What the DNS readers' fuzz targets share: a log that writes nothing, and
// the check that a domain handed on carries no upper-case ASCII letter.
#pragma once

#include <cstdlib>
#include <string>

#include "log/LogUtils.h"

namespace korva::dns {

inline void SilenceLogsForFuzzing() {
  static const int quiet = LogUtils::GetInstance()->SetLogCallback([](char*, KorvaLogLevel) {});
  (void)quiet;
}

inline void AbortOnUpperCase(const std::string& domain) {
  for (const char c : domain) {
    if (c >= 'A' && c <= 'Z') std::abort();
  }
}

}  // namespace korva::dns
