// FileUtils: INI values, kept by the platform's profile-file stand-in.
#include "base/StringOperation.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/ProfileIni.h"

namespace {

// The value buffer holds 260 UTF-16 units, its terminator included.
constexpr size_t kIniValueCapacity = 260;

// `value` cut to what the buffer holds, never between the halves of a
// surrogate pair.
std::string CapValue(const std::string& value) {
  std::u16string wide = StringOperation::Utf8ToWString(value);
  if (wide.size() < kIniValueCapacity) return value;
  size_t keep = kIniValueCapacity - 1;
  if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
  wide.resize(keep);
  return StringOperation::WStringToUtf8(wide);
}

}  // namespace

std::string FileUtils::GetIniValue(const std::string& file, const std::string& section,
                                   const std::string& key) {
  return CapValue(ProfileIni::Read(file, section, key).value_or(std::string()));
}

void FileUtils::SetIniValue(const std::string& file, const std::string& section,
                            const std::string& key, const std::string& value) {
  if (!ProfileIni::Write(file, section, key, value)) {
    KLOG_WARN("SetIniValue failed: %s [%s] %s err=%lu", file.c_str(), section.c_str(),
              key.c_str(), static_cast<unsigned long>(GetLastError()));
  }
}

void FileUtils::RemoveIniKey(const std::string& file, const std::string& section,
                             const std::string& key) {
  if (!ProfileIni::DeleteKey(file, section, key)) {
    KLOG_WARN("RemoveIniKey failed: %s [%s] %s err=%lu", file.c_str(), section.c_str(),
              key.c_str(), static_cast<unsigned long>(GetLastError()));
  }
}
