// Registry handles and value types, shaped as the Windows registry API
// shapes them. The predefined roots are fixed handle values; keys opened
// by `RegistryStore` get handles of their own.
#pragma once

#include <cstdint>

struct HKEY__;
using HKEY = HKEY__*;

inline HKEY PredefinedRootKey(uintptr_t value) { return reinterpret_cast<HKEY>(value); }

#define HKEY_CLASSES_ROOT PredefinedRootKey(0x80000000u)
#define HKEY_CURRENT_USER PredefinedRootKey(0x80000001u)
#define HKEY_LOCAL_MACHINE PredefinedRootKey(0x80000002u)
#define HKEY_USERS PredefinedRootKey(0x80000003u)

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;
