#include "common/RegistryUtils.h"

#include "base/StringOperation.h"
#include "platform/LastError.h"
#include "platform/RegistryStore.h"
#include "platform/ScopedRegistryKey.h"
#include "platform/TokenPrivileges.h"

namespace korva::sdk {

namespace {

// Rights of DeleteValue with the minimal-access flag: KEY_WRITE and DELETE.
constexpr REGSAM kDeleteValueAccess = KEY_WRITE | DELETE;
// Capacities of GetAllValues (pairs): name units and data bytes.
constexpr uint32_t kPairNameUnits = 1024;
constexpr uint32_t kPairDataBytes = 1024;
// Capacity of a subkey name in QuerySubKeys, terminator included.
constexpr uint32_t kSubKeyNameUnits = 256;

std::u16string Wide(const std::string& text) { return StringOperation::Utf8ToWString(text); }

std::string Utf8(const std::u16string& text) { return StringOperation::WStringToUtf8(text); }

// A status as the error texts show it: the signed decimal number.
std::string Code(uint32_t status) { return std::to_string(static_cast<int32_t>(status)); }

uint32_t Open(HKEY root, const std::string& sub, REGSAM access, ScopedRegistryKey& key) {
  return RegistryStore::OpenKey(root, Wide(sub), access, key.receive());
}

uint32_t SetValue(HKEY key, const std::string& name, uint32_t type, const void* data, size_t size) {
  return RegistryStore::SetValue(key, Wide(name), type, static_cast<const uint8_t*>(data),
                                 static_cast<uint32_t>(size));
}

}  // namespace

bool RegistryUtils::ReadValue(HKEY root, const std::string& sub, const std::string& name,
                              std::string& value, std::string& error, bool minimal_access) {
  ScopedRegistryKey key;
  uint32_t status = Open(root, sub, minimal_access ? KEY_READ : KEY_ALL_ACCESS, key);
  if (status != ERROR_SUCCESS) {
    error = "open key error " + Code(status);
    return false;
  }
  const std::u16string wide_name = Wide(name);
  uint32_t size = 0;
  status = RegistryStore::QueryValue(key.get(), wide_name, nullptr, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) {
    error = "value doesn't exist";
    return false;
  }
  if (status != ERROR_SUCCESS) {
    error = "query value error " + Code(status);
    return false;
  }
  if (size == 0) {
    value.clear();
    return true;
  }
  std::u16string buffer(size / 2 + 2, u'\0');
  status = RegistryStore::QueryValue(key.get(), wide_name, nullptr,
                                     reinterpret_cast<uint8_t*>(buffer.data()), &size);
  if (status != ERROR_SUCCESS) {
    error = "query value error " + Code(status);
    return false;
  }
  buffer[size / 2] = u'\0';
  value = Utf8(buffer.substr(0, buffer.find(u'\0')));
  return true;
}

bool RegistryUtils::GetAllValues(HKEY root, const std::string& sub,
                                 std::vector<std::pair<std::string, std::string>>& values,
                                 std::string& error) {
  ScopedRegistryKey key;
  uint32_t status = Open(root, sub, KEY_READ, key);
  if (status != ERROR_SUCCESS) {
    error = "open key error " + Code(status);
    return false;
  }
  RegistryStore::KeyInfo info;
  status = RegistryStore::QueryInfoKey(key.get(), &info);
  if (status != ERROR_SUCCESS) {
    error = "query key info error " + Code(status);
    return false;
  }
  for (uint32_t index = 0; index < info.values; ++index) {
    char16_t name[kPairNameUnits];
    uint8_t data[kPairDataBytes];
    uint32_t name_units = kPairNameUnits;
    uint32_t data_bytes = kPairDataBytes;
    if (RegistryStore::EnumValue(key.get(), index, name, &name_units, nullptr, data, &data_bytes) !=
        ERROR_SUCCESS) {
      continue;
    }
    values.emplace_back(Utf8(std::u16string(name, name_units)),
                        std::string(reinterpret_cast<const char*>(data), data_bytes));
  }
  return true;
}

bool RegistryUtils::GetAllValues(HKEY root, const std::string& sub,
                                 std::map<std::string, RegistryValueData>& values,
                                 std::string& error) {
  ScopedRegistryKey key;
  uint32_t status = Open(root, sub, KEY_READ, key);
  if (status != ERROR_SUCCESS) {
    error = "open key error " + Code(status);
    return false;
  }
  RegistryStore::KeyInfo info;
  status = RegistryStore::QueryInfoKey(key.get(), &info);
  if (status != ERROR_SUCCESS) {
    error = "query key info error " + Code(status);
    return false;
  }
  std::u16string name(info.max_value_name + 1, u'\0');
  std::vector<uint8_t> data(info.max_value_data);
  for (uint32_t index = 0; index < info.values; ++index) {
    uint32_t name_units = info.max_value_name + 1;
    uint32_t data_bytes = info.max_value_data;
    uint32_t type = REG_NONE;
    status = RegistryStore::EnumValue(key.get(), index, name.data(), &name_units, &type,
                                      data.data(), &data_bytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    values.try_emplace(
        Utf8(name.substr(0, name_units)),
        RegistryValueData{type, std::vector<uint8_t>(data.begin(), data.begin() + data_bytes)});
  }
  return values.size() == info.values;
}

bool RegistryUtils::ExportKey(HKEY root, const std::string& sub, const std::string& file,
                              std::string& error, uint32_t flags, int32_t* code) {
  ScopedRegistryKey key;
  uint32_t status = Open(root, sub, KEY_READ, key);
  if (status != ERROR_SUCCESS) {
    if (code != nullptr) *code = static_cast<int32_t>(status);
    error = "open key error " + Code(status);
    return false;
  }
  if (!EnablePrivilege("SeBackupPrivilege", error)) return false;
  std::string ignored;
  if (file_utils_.CheckPathExists(file)) file_utils_.RemoveFile(file, ignored);
  status = RegistryStore::SaveKey(key.get(), file, flags);
  if (status == ERROR_SUCCESS) return true;
  if (file_utils_.CheckPathExists(file)) file_utils_.RemoveFile(file, ignored);
  error = "save key error " + Code(status);
  return false;
}

bool RegistryUtils::LoadKey(HKEY root, const std::string& sub, const std::string& file,
                            std::string& error) {
  if (!file_utils_.CheckPathExists(file)) {
    error = "file doesn't exist";
    return false;
  }
  if (!EnablePrivilege("SeBackupPrivilege", error) ||
      !EnablePrivilege("SeRestorePrivilege", error)) {
    error = "Not enough privileges";
    return false;
  }
  uint32_t status = RegistryStore::LoadKey(root, Wide(sub), file);
  if (status != ERROR_SUCCESS) {
    error = "load key from file error " + Code(status);
    return false;
  }
  return true;
}

bool RegistryUtils::UnloadKey(HKEY root, const std::string& sub, std::string& error) {
  uint32_t status = RegistryStore::UnloadKey(root, Wide(sub));
  if (status != ERROR_SUCCESS) {
    error = "unload key error " + Code(status);
    return false;
  }
  return true;
}

int RegistryUtils::CheckIfValueEqual(HKEY root, const std::string& sub, const std::string& name,
                                     const std::string& expected, std::string& error) {
  std::string value;
  if (!ReadValue(root, sub, name, value, error, false)) return 1;
  return value == expected ? 0 : 2;
}

bool RegistryUtils::CheckKeyExist(HKEY root, const std::string& sub) {
  ScopedRegistryKey key;
  return Open(root, sub, KEY_READ, key) == ERROR_SUCCESS;
}

bool RegistryUtils::CreateKey(HKEY root, const std::string& sub, std::string& error) {
  ScopedRegistryKey key;
  uint32_t status =
      RegistryStore::CreateKey(root, Wide(sub), KEY_ALL_ACCESS, key.receive(), nullptr);
  if (status != ERROR_SUCCESS) {
    error = Code(status);
    return false;
  }
  return true;
}

bool RegistryUtils::DeleteKeyRecursively(HKEY root, const std::string& sub, std::string& error) {
  uint32_t status = RegistryStore::DeleteTree(root, Wide(sub));
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    error = "delete key recursively error " + Code(status);
    return false;
  }
  return true;
}

bool RegistryUtils::DeleteValue(HKEY root, const std::string& sub, const std::string& name,
                                std::string& error, bool minimal_access) {
  ScopedRegistryKey key;
  uint32_t status = Open(root, sub, minimal_access ? kDeleteValueAccess : KEY_ALL_ACCESS, key);
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) {
    error = "open key error " + Code(status);
    return false;
  }
  status = RegistryStore::DeleteValue(key.get(), Wide(name));
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    error = "delete value error " + Code(status);
    return false;
  }
  return true;
}

bool RegistryUtils::EnablePrivilege(const std::string& privilege, std::string& error) {
  uint32_t status = TokenPrivileges::Enable(Wide(privilege));
  if (status != ERROR_SUCCESS) {
    error = "look up privilege error " + std::to_string(status);
    return false;
  }
  return true;
}

bool RegistryUtils::ImportKey(HKEY root, const std::string& sub, const std::string& file,
                              std::string& error) {
  if (!file_utils_.CheckPathExists(file)) {
    error = "file doesn't exist";
    return false;
  }
  ScopedRegistryKey key;
  uint32_t status =
      RegistryStore::CreateKey(root, Wide(sub), KEY_ALL_ACCESS, key.receive(), nullptr);
  if (status != ERROR_SUCCESS) {
    error = "create key error " + Code(status);
    return false;
  }
  if (!EnablePrivilege("SeBackupPrivilege", error) ||
      !EnablePrivilege("SeRestorePrivilege", error)) {
    return false;
  }
  status = RegistryStore::RestoreKey(key.get(), file, REG_FORCE_RESTORE);
  if (status != ERROR_SUCCESS) {
    error = "restore key from file error " + Code(status);
    return false;
  }
  return true;
}

std::vector<std::string> RegistryUtils::QuerySubKeys(HKEY root, const std::string& sub) {
  std::vector<std::string> names;
  ScopedRegistryKey opened;
  if (!sub.empty() && Open(root, sub, KEY_READ, opened) != ERROR_SUCCESS) return names;
  HKEY key = sub.empty() ? root : opened.get();
  RegistryStore::KeyInfo info;
  if (RegistryStore::QueryInfoKey(key, &info) != ERROR_SUCCESS) return names;
  for (uint32_t index = 0; index < info.subkeys; ++index) {
    char16_t name[kSubKeyNameUnits] = {};
    uint32_t name_units = kSubKeyNameUnits;
    if (RegistryStore::EnumKey(key, index, name, &name_units) == ERROR_SUCCESS) {
      names.push_back(Utf8(std::u16string(name, name_units)));
    }
  }
  return names;
}

int32_t RegistryUtils::ReadRawValue(HKEY root, const std::string& sub, const std::string& name,
                                    uint32_t* type, std::vector<uint8_t>& data) {
  constexpr uint32_t kFlags = RRF_RT_ANY | RRF_NOEXPAND;
  const std::u16string wide_sub = Wide(sub);
  const std::u16string wide_name = Wide(name);
  auto read = [&](uint32_t* size) {
    return RegistryStore::GetValue(root, wide_sub, wide_name, kFlags, type,
                                   data.empty() ? nullptr : data.data(), size);
  };
  const bool size_query = data.empty();
  uint32_t size = static_cast<uint32_t>(data.size());
  uint32_t status = read(&size);
  if (status == ERROR_SUCCESS && (!size_query || size == 0)) {
    data.resize(size);
    return ERROR_SUCCESS;
  }
  if (status != ERROR_MORE_DATA && status != ERROR_SUCCESS) return static_cast<int32_t>(status);
  data.resize(size);
  status = read(&size);
  if (status == ERROR_SUCCESS) data.resize(size);
  return static_cast<int32_t>(status);
}

bool RegistryUtils::ReadDwordValue(HKEY root, const std::string& sub, const std::string& name,
                                   uint32_t& value, std::string& error) {
  uint32_t size = sizeof(value);
  uint32_t status = RegistryStore::GetValue(root, Wide(sub), Wide(name), RRF_RT_REG_DWORD, nullptr,
                                            &value, &size);
  if (status != ERROR_SUCCESS) {
    error = "get value error " + Code(status);
    return false;
  }
  return true;
}

bool RegistryUtils::WriteValue(HKEY root, const std::string& sub, const std::string& name,
                               const std::string& value, std::string& error) {
  ScopedRegistryKey key;
  uint32_t status = Open(root, sub, KEY_ALL_ACCESS, key);
  if (status == ERROR_FILE_NOT_FOUND) {
    std::string ignored;
    CreateKey(root, sub, ignored);
    status = Open(root, sub, KEY_ALL_ACCESS, key);
  }
  if (status != ERROR_SUCCESS) {
    error = "open key error " + Code(status);
    return false;
  }
  const std::u16string text = Wide(value);
  status = SetValue(key.get(), name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  if (status != ERROR_SUCCESS) {
    error = "set key error " + Code(status);
    return false;
  }
  return true;
}

bool RegistryUtils::WriteValue(HKEY root, const std::string& sub, const std::string& name,
                               uint32_t value, std::string& error, bool minimal_access) {
  ScopedRegistryKey key;
  uint32_t status = Open(root, sub, minimal_access ? KEY_WRITE : KEY_ALL_ACCESS, key);
  if (status != ERROR_SUCCESS) {
    error = "open key error " + Code(status);
    return false;
  }
  status = SetValue(key.get(), name, REG_DWORD, &value, sizeof(value));
  if (status != ERROR_SUCCESS) {
    error = "set key error " + Code(status);
    return false;
  }
  return true;
}

bool RegistryUtils::WriteValue(HKEY root, const std::string& sub, const std::string& name,
                               uint32_t type, const std::vector<uint8_t>& data,
                               std::string& error) {
  ScopedRegistryKey key;
  uint32_t status = Open(root, sub, KEY_ALL_ACCESS, key);
  if (status != ERROR_SUCCESS) {
    error = "open key error " + Code(status);
    return false;
  }
  status = SetValue(key.get(), name, type, data.data(), data.size());
  if (status != ERROR_SUCCESS) {
    error = "set value error " + Code(status);
    return false;
  }
  return true;
}

}  // namespace korva::sdk
