// The stand-in for the Windows registry: keys and typed values under
// HKEY_LOCAL_MACHINE, HKEY_USERS and HKEY_CURRENT_USER, kept in files under
// <state folder>/registry/ and shared by every process that uses the same
// state folder (RuntimeFolders::StateDir).
//
// On disk, one file per hive:
//   registry/machine/tree, lock      HKEY_LOCAL_MACHINE
//   registry/users/<id>/tree, lock   a direct subkey of HKEY_USERS, each a
//                                    hive of its own; HKEY_CURRENT_USER is
//                                    HKEY_USERS\<CurrentUserSid()>
//   registry/loaded/<root>/<id>/record, lock
//                                    a hive file loaded under HKLM or HKU
//                                    (LoadKey); `record` (itself in the hive
//                                    format) names the key and the file
// <id> is the SHA-256, in hex, of the key name with its letter case folded,
// so no name from outside ever becomes part of a path. A tree is the whole
// hive in RegistryHiveFormat, replaced whole under the hive's lock
// (RegistryHiveFile): every write is atomic, writers of one hive take turns,
// and readers never wait. One file per hive rather than per key keeps every
// operation, a tree deletion or a restore included, a single atomic
// replacement. Folders are made 0755 and files 0644 (a saved hive 0600).
//
// Rights follow the file system. Opening a key with a right to change it
// (KEY_SET_VALUE, KEY_CREATE_SUB_KEY, DELETE, ...) needs write rights on its
// hive's files, and a write needs them again: a caller without them gets
// ERROR_ACCESS_DENIED, so a non-root process cannot change a root-owned
// HKEY_LOCAL_MACHINE. Reading needs read rights. Privileges play no part.
//
// Key names compare without regard to letter case and keep their case
// (RegistryKeyNode). Key paths use "\" between names. Every operation reads
// the hive afresh, so a change by another process is seen at once.
//
// Operations have the shape, buffer conventions and status codes of the
// Windows registry calls they stand for (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS, ...); each
// names its call. Sizes of names are UTF-16 units, sizes of data bytes.
// Handles must be closed with CloseKey; the predefined roots need not be.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/RegistryTypes.h"

class RegistryStore {
 public:
  struct KeyInfo {
    uint32_t subkeys = 0;
    uint32_t max_subkey_name = 0;  // units, without a terminator
    uint32_t values = 0;
    uint32_t max_value_name = 0;  // units, without a terminator
    uint32_t max_value_data = 0;  // bytes
  };

  // RegOpenKeyEx: the existing key `sub` below `key` ("" for `key` itself).
  static uint32_t OpenKey(HKEY key, std::u16string_view sub, REGSAM access, HKEY* result);
  // RegCreateKeyEx: opens `sub`, making it and every missing key above it.
  // `disposition` (may be null) receives REG_CREATED_NEW_KEY or
  // REG_OPENED_EXISTING_KEY. An existing key is not written to.
  static uint32_t CreateKey(HKEY key, std::u16string_view sub, REGSAM access, HKEY* result,
                            uint32_t* disposition);
  // RegCloseKey.
  static uint32_t CloseKey(HKEY key);

  // RegQueryInfoKey: counts and longest names and data.
  static uint32_t QueryInfoKey(HKEY key, KeyInfo* info);
  // RegEnumKeyEx: the subkey at `index` in name order. `name_units` holds
  // the capacity of `name`, terminator included, and receives the length
  // without it. ERROR_MORE_DATA when the name does not fit,
  // ERROR_NO_MORE_ITEMS past the last subkey.
  static uint32_t EnumKey(HKEY key, uint32_t index, char16_t* name, uint32_t* name_units);
  // RegEnumValue: the value at `index` in order of creation. Names as in
  // EnumKey; `type` and `data` may be null; with `data` null, `data_bytes`
  // (when given) receives the size, otherwise it holds the capacity of
  // `data` and receives the size (ERROR_MORE_DATA when it does not fit).
  static uint32_t EnumValue(HKEY key, uint32_t index, char16_t* name, uint32_t* name_units,
                            uint32_t* type, uint8_t* data, uint32_t* data_bytes);
  // RegQueryValueEx: the value `name` ("" for the default value) of `key`,
  // data as stored. Buffers as in EnumValue.
  static uint32_t QueryValue(HKEY key, std::u16string_view name, uint32_t* type, uint8_t* data,
                             uint32_t* data_bytes);
  // RegGetValue: the value `name` of the key `sub` below `key`, restricted
  // to the types of `flags` (RRF_RT_*; ERROR_UNSUPPORTED_TYPE for another
  // type). Texts come back terminated; REG_DWORD and REG_QWORD data must be
  // 4 and 8 bytes (ERROR_DATATYPE_MISMATCH). REG_EXPAND_SZ data are never
  // expanded here: reading one without RRF_NOEXPAND gives
  // ERROR_NOT_SUPPORTED. Buffers as in EnumValue.
  static uint32_t GetValue(HKEY key, std::u16string_view sub, std::u16string_view name,
                           uint32_t flags, uint32_t* type, void* data, uint32_t* data_bytes);
  // RegSetValueEx: creates or replaces the value `name` with `data_bytes`
  // bytes of `data`, stored as given.
  static uint32_t SetValue(HKEY key, std::u16string_view name, uint32_t type, const uint8_t* data,
                           uint32_t data_bytes);
  // RegDeleteValue.
  static uint32_t DeleteValue(HKEY key, std::u16string_view name);
  // RegDeleteTree: the key `sub` with everything below it; with "" the
  // values and subkeys of `key`, which stays. The root of a hive cannot be
  // deleted (ERROR_ACCESS_DENIED).
  static uint32_t DeleteTree(HKEY key, std::u16string_view sub);

  // RegSaveKeyEx: writes the key and everything below it to the new file
  // `file` in the store's hive format, mode 0600 (ERROR_ALREADY_EXISTS when
  // the file exists). `flags` is REG_STANDARD_FORMAT, REG_LATEST_FORMAT or
  // REG_NO_COMPRESSION, all meaning the one format. The file appears whole
  // or not at all.
  static uint32_t SaveKey(HKEY key, const std::string& file, uint32_t flags);
  // RegRestoreKey: replaces the values and subkeys of `key` with those of a
  // saved hive file; the key keeps its name. `flags` may hold
  // REG_FORCE_RESTORE and REG_NO_LAZY_FLUSH, which change nothing here.
  static uint32_t RestoreKey(HKEY key, const std::string& file, uint32_t flags);
  // RegLoadKey: makes the hive file `file` the key `name` directly under
  // `root` (HKEY_LOCAL_MACHINE or HKEY_USERS); changes below it are written
  // to that file, which stays where it is. ERROR_ALREADY_EXISTS when `root`
  // has a key of that name.
  static uint32_t LoadKey(HKEY root, std::u16string_view name, const std::string& file);
  // RegUnLoadKey: detaches a hive that LoadKey attached. ERROR_INVALID_PARAMETER
  // for a key that is no loaded hive.
  static uint32_t UnloadKey(HKEY root, std::u16string_view name);

  // The name of the calling user's hive under HKEY_USERS: the SID of the
  // effective user (AccountSid: "S-1-5-18" for root, else
  // "S-1-22-1-<uid>").
  static std::u16string CurrentUserSid();
};
