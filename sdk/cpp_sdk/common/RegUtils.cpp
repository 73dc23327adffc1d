#include "common/RegUtils.h"

#include <cstring>

#include "platform/LastError.h"
#include "platform/RegistryStore.h"
#include "platform/ScopedRegistryKey.h"

namespace {

// The text readers' buffer, in units, and the byte count offered to the
// registry.
constexpr size_t kReadBufferUnits = 8192;
constexpr uint32_t kReadLimitBytes = 8192;

int32_t Status(uint32_t status) { return static_cast<int32_t>(status); }

}  // namespace

int32_t RegUtils::ReadString(const std::u16string& sub, const std::u16string& name,
                             std::u16string& out) {
  char16_t buffer[kReadBufferUnits] = {};
  uint32_t size = kReadLimitBytes;
  ScopedRegistryKey key;
  uint32_t status = RegistryStore::OpenKey(root_, sub, KEY_READ, key.receive());
  if (status != ERROR_SUCCESS) return Status(status);
  status = RegistryStore::QueryValue(key.get(), name, nullptr, reinterpret_cast<uint8_t*>(buffer),
                                     &size);
  if (status != ERROR_SUCCESS) return Status(status);
  out.assign(buffer);
  return Status(ERROR_SUCCESS);
}

int32_t RegUtils::DeleteValue(const std::u16string& sub, const std::u16string& name) {
  ScopedRegistryKey key;
  uint32_t status = RegistryStore::OpenKey(root_, sub, KEY_ALL_ACCESS, key.receive());
  if (status != ERROR_SUCCESS) return Status(status);
  return Status(RegistryStore::DeleteValue(key.get(), name));
}

int32_t RegUtils::ReadDword(const std::u16string& sub, const std::u16string& name,
                            uint32_t& value) {
  uint32_t size = sizeof(value);
  return Status(
      RegistryStore::GetValue(root_, sub, name, RRF_RT_REG_DWORD, nullptr, &value, &size));
}

int32_t RegUtils::WriteString(const std::u16string& sub, const std::u16string& name,
                              const std::u16string& text, uint32_t type) {
  ScopedRegistryKey key;
  uint32_t status = RegistryStore::OpenKey(root_, sub, KEY_ALL_ACCESS, key.receive());
  if (status != ERROR_SUCCESS) return Status(status);
  return Status(RegistryStore::SetValue(key.get(), name, type,
                                        reinterpret_cast<const uint8_t*>(text.c_str()),
                                        static_cast<uint32_t>((text.size() + 1) * 2)));
}

int32_t RegUtils::WriteDword(const std::u16string& sub, const std::u16string& name,
                             const uint32_t* value) {
  ScopedRegistryKey key;
  uint32_t status = RegistryStore::OpenKey(root_, sub, KEY_ALL_ACCESS, key.receive());
  if (status != ERROR_SUCCESS) return Status(status);
  return Status(RegistryStore::SetValue(key.get(), name, REG_DWORD,
                                        reinterpret_cast<const uint8_t*>(value), sizeof(*value)));
}

int32_t RegUtils::ReadMultiString(const std::u16string& sub, const std::u16string& name,
                                  std::vector<std::u16string>& out) {
  char16_t buffer[kReadBufferUnits] = {};
  uint32_t size = kReadLimitBytes;
  uint32_t type = REG_NONE;
  ScopedRegistryKey key;
  uint32_t status = RegistryStore::OpenKey(root_, sub, KEY_READ, key.receive());
  if (status != ERROR_SUCCESS) return Status(status);
  status =
      RegistryStore::QueryValue(key.get(), name, &type, reinterpret_cast<uint8_t*>(buffer), &size);
  if (status != ERROR_SUCCESS) return Status(status);
  if (type != REG_MULTI_SZ) return -1;
  // The bytes behind the data are zero, so every walk ends inside the buffer.
  for (const char16_t* at = buffer; *at != u'\0';
       at += std::char_traits<char16_t>::length(at) + 1) {
    out.emplace_back(at);
  }
  return Status(ERROR_SUCCESS);
}

int32_t RegUtils::WriteMultiString(const std::u16string& sub, const std::u16string& name,
                                   const std::vector<std::u16string>& texts) {
  ScopedRegistryKey key;
  uint32_t status = RegistryStore::OpenKey(root_, sub, KEY_ALL_ACCESS, key.receive());
  if (status != ERROR_SUCCESS) return Status(status);
  std::u16string buffer;
  for (const std::u16string& text : texts) {
    buffer += text;
    buffer.push_back(u'\0');
  }
  buffer.push_back(u'\0');
  return Status(RegistryStore::SetValue(key.get(), name, REG_MULTI_SZ,
                                        reinterpret_cast<const uint8_t*>(buffer.data()),
                                        static_cast<uint32_t>(buffer.size() * 2)));
}
