// Registry handles, access rights, flags and value types, shaped as the
// Windows registry API shapes them. The predefined roots are fixed handle
// values; keys opened by `RegistryStore` get handles of their own.
#pragma once

#include <cstdint>

struct HKEY__;
using HKEY = HKEY__*;

inline HKEY PredefinedRootKey(uintptr_t value) { return reinterpret_cast<HKEY>(value); }

#define HKEY_CLASSES_ROOT PredefinedRootKey(0x80000000u)
#define HKEY_CURRENT_USER PredefinedRootKey(0x80000001u)
#define HKEY_LOCAL_MACHINE PredefinedRootKey(0x80000002u)
#define HKEY_USERS PredefinedRootKey(0x80000003u)

// Value types.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

// Access rights of a key handle.
using REGSAM = uint32_t;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Key creation.
constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;
constexpr uint32_t REG_CREATED_NEW_KEY = 1;
constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Type restrictions and options of a value read through RegistryStore::GetValue.
constexpr uint32_t RRF_RT_REG_NONE = 0x00000001;
constexpr uint32_t RRF_RT_REG_SZ = 0x00000002;
constexpr uint32_t RRF_RT_REG_EXPAND_SZ = 0x00000004;
constexpr uint32_t RRF_RT_REG_BINARY = 0x00000008;
constexpr uint32_t RRF_RT_REG_DWORD = 0x00000010;
constexpr uint32_t RRF_RT_REG_MULTI_SZ = 0x00000020;
constexpr uint32_t RRF_RT_REG_QWORD = 0x00000040;
constexpr uint32_t RRF_RT_DWORD = RRF_RT_REG_BINARY | RRF_RT_REG_DWORD;
constexpr uint32_t RRF_RT_QWORD = RRF_RT_REG_BINARY | RRF_RT_REG_QWORD;
constexpr uint32_t RRF_RT_ANY = 0x0000FFFF;
constexpr uint32_t RRF_NOEXPAND = 0x10000000;
constexpr uint32_t RRF_ZEROONFAILURE = 0x20000000;

// Formats of a saved key (RegistryStore::SaveKey); each one means the
// store's own hive format here.
constexpr uint32_t REG_STANDARD_FORMAT = 1;
constexpr uint32_t REG_LATEST_FORMAT = 2;
constexpr uint32_t REG_NO_COMPRESSION = 4;

// Options of a restore (RegistryStore::RestoreKey).
constexpr uint32_t REG_NO_LAZY_FLUSH = 4;
constexpr uint32_t REG_FORCE_RESTORE = 8;
