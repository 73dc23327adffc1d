// Fuzz target of the registry hive format: any bytes through Parse; a hive
// that parses serialises to bytes that parse to the same bytes again, and
// every value is found by its name in any letter case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/RegistryHiveFormat.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckKey(const RegistryKeyNode& key) {
  for (const RegistryValue& value : key.values()) {
    Check(key.FindValue(FoldRegistryName(value.name)) == &value);
  }
  for (const RegistryKeyNode& subkey : key.subkeys()) {
    Check(key.FindSubkey(subkey.name()) == &subkey);
    CheckKey(subkey);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RegistryKeyNode hive;
  if (!RegistryHiveFormat::Parse(bytes, &hive)) return 0;
  CheckKey(hive);
  const std::string saved = RegistryHiveFormat::Serialize(hive);
  RegistryKeyNode again;
  Check(RegistryHiveFormat::Parse(saved, &again));
  Check(RegistryHiveFormat::Serialize(again) == saved);
  return 0;
}
