#include "base/SystemInfos.h"

#include <cstdlib>
#include <cstring>

#include "base/StringOperation.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"

namespace {

constexpr char kDefaultLanguage[] = "en_US";
constexpr char kDefaultShortLanguage[] = "en";
// The longest locale name handed out, as a Windows locale name buffer of
// six characters holds it.
constexpr size_t kMaxLanguageName = 5;

// The first non-empty locale setting, as gettext chooses the messages
// language: the first entry of the LANGUAGE list, then LC_ALL, LC_MESSAGES
// and LANG.
std::string MessagesLocale() {
  if (const char* list = std::getenv("LANGUAGE"); list != nullptr) {
    const std::string first(list, std::strcspn(list, ":"));
    if (!first.empty()) return first;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

}  // namespace

std::string SystemInfos::GetEnvironVariable(const std::u16string& name) {
  const std::string narrow = StringOperation::WStringToUtf8(name);
  const char* value = std::getenv(narrow.c_str());
  if (value == nullptr) {
    KLOG_INFO("environment variable %s not exist", narrow.c_str());
    return "";
  }
  return value;
}

std::string SystemInfos::GetSystemLanguageName() {
  std::string locale = MessagesLocale();
  locale = locale.substr(0, locale.find_first_of(".@"));
  uint32_t error = ERROR_SUCCESS;
  if (locale.empty() || locale == "C" || locale == "POSIX") {
    error = ERROR_INVALID_PARAMETER;
  } else if (locale.size() > kMaxLanguageName) {
    error = ERROR_INSUFFICIENT_BUFFER;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    // The C and POSIX locales (a container, LANG=C.UTF-8) name no language:
    // the default is the answer, nothing failed.
    if (error == ERROR_INVALID_PARAMETER) {
      KLOG_INFO("Failed to get system language. ErrorCode is %lu",
                static_cast<unsigned long>(error));
    } else {
      KLOG_ERROR("Failed to get system language. ErrorCode is %lu",
                 static_cast<unsigned long>(error));
    }
    return kDefaultLanguage;
  }
  locale = StringOperation::ReplaceAll(locale, "-", "_");
  KLOG_INFO("System language name is %s", locale.c_str());
  return locale;
}

std::string SystemInfos::GetSystemLanguageShortName() {
  const std::string name = GetSystemLanguageName();
  const size_t underscore = name.find('_');
  if (name.empty() || underscore == std::string::npos || underscore == 0) {
    KLOG_ERROR("Get wrong system language: %s.", name.c_str());
    return kDefaultShortLanguage;
  }
  return name.substr(0, underscore);
}
