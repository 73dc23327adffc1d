#include "config/RegConfigUtils.h"

#include "base/StringOperation.h"

namespace {

constexpr uint32_t kRegDword = 4;

std::u16string Wide(const std::string& text) { return StringOperation::Utf8ToWString(text); }

}  // namespace

RegConfigUtils* RegConfigUtils::GetInstance() {
  static RegConfigUtils instance;
  return &instance;
}

RegConfigUtils::RegConfigUtils() : reg_(std::make_shared<RegUtils>(HKEY_LOCAL_MACHINE)) {}

int32_t RegConfigUtils::GetStringValue(const std::string& key, const std::string& name,
                                       std::string& value, const std::string&) {
  std::u16string read;
  int32_t result = reg_->ReadString(Wide(key), Wide(name), read);
  if (result == 0) value = StringOperation::WStringToUtf8(read);
  return result;
}

int32_t RegConfigUtils::GetDwordValue(const std::u16string& key, const std::u16string& name,
                                      uint32_t& value) {
  return reg_->ReadDword(key, name, value);
}

int32_t RegConfigUtils::SetValue(const std::string& key, const std::string& name,
                                 const std::string& value, uint32_t type, const std::string&) {
  if (type == kRegDword) {
    uint32_t number = 0;
    if (!StringOperation::StringToUInt32(value, number)) return -1;
    return reg_->WriteDword(Wide(key), Wide(name), &number);
  }
  return reg_->WriteString(Wide(key), Wide(name), Wide(value), type);
}

int32_t RegConfigUtils::DeleteValue(const std::string& key, const std::string& name) {
  return reg_->DeleteValue(Wide(key), Wide(name));
}

int32_t RegConfigUtils::GetMultiStringValue(const std::string& key, const std::string& name,
                                            std::vector<std::u16string>& values) {
  return reg_->ReadMultiString(Wide(key), Wide(name), values);
}

int32_t RegConfigUtils::SetMultiStringValue(const std::string& key, const std::string& name,
                                            const std::vector<std::u16string>& values) {
  return reg_->WriteMultiString(Wide(key), Wide(name), values);
}
