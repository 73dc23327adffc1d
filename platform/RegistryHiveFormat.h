// The store's file format for a registry hive: one key with everything
// below it, in one file.
//
// Integers are unsigned 32-bit little-endian; names are UTF-16LE without a
// terminator, preceded by their unit count:
//   file  := "KORVAHIV" (8 bytes), format version (1), key
//   key   := name, value count, value*, subkey count, key*
//   value := name, type, data length, data bytes
// A file is accepted only when it parses exactly to its end, every name is
// within the registry's limits and unique within its key, and keys nest at
// most 512 deep, so a damaged or hostile file is refused rather than half
// read.
#pragma once

#include <string>
#include <string_view>

#include "platform/RegistryKeyNode.h"

class RegistryHiveFormat {
 public:
  static std::string Serialize(const RegistryKeyNode& key);
  // False, leaving `key` unspecified, when `bytes` is not a valid hive.
  static bool Parse(std::string_view bytes, RegistryKeyNode* key);
};
