// The SDK's registry access: values read, written and deleted; keys made,
// tested, listed and deleted; keys saved to and restored from hive files;
// hives loaded and unloaded.
//
// Works on the registry stand-in (platform/RegistryStore.h). Every name
// that crosses this interface (key paths with "\" separators, value names,
// file paths, returned names and texts) is UTF-8. Nothing is logged: a
// failure comes back as false (or a status) with the caller's error text set
// to a fixed prefix and the status code in decimal:
//   "open key error "            ReadValue, GetAllValues, ExportKey,
//                                DeleteValue, WriteValue
//   "value doesn't exist"        ReadValue (fixed text)
//   "query value error "         ReadValue
//   "query key info error "      GetAllValues
//   "get value error "           ReadDwordValue
//   "set key error "             WriteValue (text, number)
//   "set value error "           WriteValue (typed bytes)
//   "save key error "            ExportKey
//   "file doesn't exist"         ImportKey, LoadKey (fixed text)
//   "create key error "          ImportKey
//   "restore key from file error "  ImportKey
//   "Not enough privileges"      LoadKey (fixed text)
//   "load key from file error "  LoadKey
//   "unload key error "          UnloadKey
//   "delete key recursively error "  DeleteKeyRecursively
//   "delete value error "        DeleteValue
//   "look up privilege error "   EnablePrivilege
//   the bare code                CreateKey
// The error text is written only on failure. Keys opened by an operation
// are closed on every path; the root handle is the caller's and stays open.
//
// The minimal-access flag of ReadValue, DeleteValue and WriteValue (number)
// opens the key with the narrow rights the operation needs; clear, the key
// is opened with KEY_ALL_ACCESS, which fails (code 5) where the caller may
// not change the key.
//
// Instances hold no state; any number of threads may share one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "file/FileUtils.h"
#include "platform/RegistryTypes.h"

namespace korva::sdk {

struct RegistryValueData {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;  // the raw data as stored
};

class RegistryUtils {
 public:
  RegistryUtils() = default;
  virtual ~RegistryUtils() = default;

  // The value as text: its bytes, whatever its type, read as UTF-16 up to
  // the first zero unit (so a REG_MULTI_SZ gives its first text, a
  // REG_EXPAND_SZ comes back unexpanded). Empty data give "".
  virtual bool ReadValue(HKEY root, const std::string& sub, const std::string& name,
                         std::string& value, std::string& error, bool minimal_access = false);
  // Appends (name, raw data) for each value whose name is shorter than 1024
  // units and whose data fit in 1024 bytes; others are skipped silently.
  virtual bool GetAllValues(HKEY root, const std::string& sub,
                            std::vector<std::pair<std::string, std::string>>& values,
                            std::string& error);
  // Adds each value to `values` unless an entry of that name is there
  // already (it stays). True when the map then has as many entries as the
  // key has values.
  virtual bool GetAllValues(HKEY root, const std::string& sub,
                            std::map<std::string, RegistryValueData>& values, std::string& error);
  // Saves the key and everything below it to `file`, replacing an existing
  // file; a failed save leaves no file. `flags`: REG_STANDARD_FORMAT and its
  // kin. `code`, when given, receives the status of a failed open only.
  virtual bool ExportKey(HKEY root, const std::string& sub, const std::string& file,
                         std::string& error, uint32_t flags, int32_t* code = nullptr);
  // Attaches the hive file `file` as the key `sub` directly under `root`.
  virtual bool LoadKey(HKEY root, const std::string& sub, const std::string& file,
                       std::string& error);
  virtual bool UnloadKey(HKEY root, const std::string& sub, std::string& error);

  // 0 when the value reads (ReadValue) as exactly `expected`, 2 when it
  // differs, 1 when it cannot be read.
  int CheckIfValueEqual(HKEY root, const std::string& sub, const std::string& name,
                        const std::string& expected, std::string& error);
  // Whether the key can be opened for reading.
  bool CheckKeyExist(HKEY root, const std::string& sub);
  // Makes the key and every missing key above it; an existing key is left
  // as it is.
  bool CreateKey(HKEY root, const std::string& sub, std::string& error);
  // Deletes the key and everything below it; a missing key counts as done.
  bool DeleteKeyRecursively(HKEY root, const std::string& sub, std::string& error);
  // A missing value or key counts as deleted.
  bool DeleteValue(HKEY root, const std::string& sub, const std::string& name, std::string& error,
                   bool minimal_access = false);
  // Checks the privilege name ("SeBackupPrivilege"); on this platform rights
  // come from the file system, so there is nothing more to switch on.
  bool EnablePrivilege(const std::string& privilege, std::string& error);
  // Makes the key and replaces its content with that of the hive file.
  bool ImportKey(HKEY root, const std::string& sub, const std::string& file, std::string& error);
  // The names of the subkeys of `sub` ("" for `root` itself) in enumeration
  // order; empty on any failure. Names of 256 or more units are skipped.
  std::vector<std::string> QuerySubKeys(HKEY root, const std::string& sub);
  // The raw data of a value into `data`, whose size is the first read's
  // capacity (an empty vector makes it a size query); resized to the data.
  // `type` may be null. Returns the status code (0 success).
  int32_t ReadRawValue(HKEY root, const std::string& sub, const std::string& name, uint32_t* type,
                       std::vector<uint8_t>& data);
  // A REG_DWORD value; another type fails with its status code.
  bool ReadDwordValue(HKEY root, const std::string& sub, const std::string& name, uint32_t& value,
                      std::string& error);
  // REG_SZ with its terminating zero unit; makes the key when it is missing.
  bool WriteValue(HKEY root, const std::string& sub, const std::string& name,
                  const std::string& value, std::string& error);
  // REG_DWORD; the key must exist.
  bool WriteValue(HKEY root, const std::string& sub, const std::string& name, uint32_t value,
                  std::string& error, bool minimal_access = false);
  // The bytes as given, with the given type; the key must exist.
  bool WriteValue(HKEY root, const std::string& sub, const std::string& name, uint32_t type,
                  const std::vector<uint8_t>& data, std::string& error);

 private:
  FileUtils file_utils_;
};

}  // namespace korva::sdk
