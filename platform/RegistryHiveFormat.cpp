#include "platform/RegistryHiveFormat.h"

#include <cstdint>

namespace {

constexpr std::string_view kMagic("KORVAHIV", 8);
constexpr uint32_t kVersion = 1;
constexpr int kMaxDepth = 512;

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

void PutName(std::string& out, const std::u16string& name) {
  PutU32(out, static_cast<uint32_t>(name.size()));
  for (char16_t unit : name) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
}

void PutKey(std::string& out, const RegistryKeyNode& key) {
  PutName(out, key.name());
  PutU32(out, static_cast<uint32_t>(key.values().size()));
  for (const RegistryValue& value : key.values()) {
    PutName(out, value.name);
    PutU32(out, value.type);
    PutU32(out, static_cast<uint32_t>(value.data.size()));
    out += value.data;
  }
  PutU32(out, static_cast<uint32_t>(key.subkeys().size()));
  for (const RegistryKeyNode& subkey : key.subkeys()) PutKey(out, subkey);
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool AtEnd() const { return bytes_.empty(); }

  bool Bytes(size_t count, std::string_view* out) {
    if (bytes_.size() < count) return false;
    *out = bytes_.substr(0, count);
    bytes_.remove_prefix(count);
    return true;
  }

  bool U32(uint32_t* value) {
    std::string_view raw;
    if (!Bytes(4, &raw)) return false;
    *value = 0;
    for (int i = 3; i >= 0; --i) *value = (*value << 8) | static_cast<uint8_t>(raw[i]);
    return true;
  }

  bool Name(size_t max_units, std::u16string* name) {
    uint32_t units;
    std::string_view raw;
    if (!U32(&units) || units > max_units || !Bytes(size_t{units} * 2, &raw)) return false;
    name->resize(units);
    for (size_t i = 0; i < units; ++i) {
      (*name)[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                         (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    }
    return true;
  }

  bool Key(int depth, RegistryKeyNode* key) {
    std::u16string name;
    if (depth > kMaxDepth || !Name(kMaxRegistryKeyName, &name)) return false;
    RegistryKeyNode node(std::move(name));
    uint32_t count;
    if (!U32(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      std::u16string value_name;
      uint32_t type, length;
      std::string_view data;
      if (!Name(kMaxRegistryValueName, &value_name) || !U32(&type) || !U32(&length) ||
          !Bytes(length, &data) || node.FindValue(value_name) != nullptr) {
        return false;
      }
      node.SetValue(value_name, type, std::string(data));
    }
    if (!U32(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      RegistryKeyNode subkey;
      if (!Key(depth + 1, &subkey) || subkey.name().empty() ||
          !node.InsertSubkey(std::move(subkey))) {
        return false;
      }
    }
    *key = std::move(node);
    return true;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

std::string RegistryHiveFormat::Serialize(const RegistryKeyNode& key) {
  std::string out(kMagic);
  PutU32(out, kVersion);
  PutKey(out, key);
  return out;
}

bool RegistryHiveFormat::Parse(std::string_view bytes, RegistryKeyNode* key) {
  Reader reader(bytes);
  std::string_view magic;
  uint32_t version;
  return reader.Bytes(kMagic.size(), &magic) && magic == kMagic && reader.U32(&version) &&
         version == kVersion && reader.Key(0, key) && reader.AtEnd();
}
