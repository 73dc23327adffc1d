// The process environment and the language of the user interface.
//
// The UI language is that of the locale settings of the process: the first
// entry of LANGUAGE, else the first non-empty of LC_ALL, LC_MESSAGES and
// LANG, without its codeset and modifier ("de_DE.UTF-8@euro" is "de_DE").
// The functions keep no state.
#pragma once

#include <string>

class SystemInfos {
 public:
  // The value of the process's variable `name`, as UTF-8; empty when it is
  // not set.
  static std::string GetEnvironVariable(const std::u16string& name);
  // The locale name of the UI language with "_" between its parts ("en_US",
  // "zh_CN"), at most 5 characters; "en_US" when none is set, it is "C" or
  // "POSIX", or its name is longer.
  static std::string GetSystemLanguageName();
  // The part of GetSystemLanguageName before its first "_" ("en", "zh");
  // "en" when it has no such part.
  static std::string GetSystemLanguageShortName();
};
