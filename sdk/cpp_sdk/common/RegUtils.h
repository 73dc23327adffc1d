// A registry value accessor bound to one root key, with UTF-16 names.
//
// Each operation opens the key it needs below the root (never creating
// it), does one thing and closes the key again on every path, and returns
// the registry's status code unchanged (0 success, 2 a missing key or
// value, 5 no right, 234 data too long, ...), so callers can test for
// particular codes. Nothing is logged. Outputs are written only on success.
//
// The text readers read into a zero-filled buffer of 8192 units but offer
// the registry 8192 bytes of it: longer data fail with 234, and every text
// read is terminated.
//
// The root handle is the caller's; the class never closes it. An instance
// holds nothing else and may be used from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RegistryTypes.h"

class RegUtils {
 public:
  explicit RegUtils(HKEY root) : root_(root) {}
  virtual ~RegUtils() = default;

  // The value's data, whatever its type, up to the first zero unit.
  virtual int32_t ReadString(const std::u16string& sub, const std::u16string& name,
                             std::u16string& out);
  virtual int32_t DeleteValue(const std::u16string& sub, const std::u16string& name);
  // A REG_DWORD value only.
  virtual int32_t ReadDword(const std::u16string& sub, const std::u16string& name, uint32_t& value);
  // The text with its terminating zero unit, stored with `type` (REG_SZ or
  // REG_EXPAND_SZ).
  virtual int32_t WriteString(const std::u16string& sub, const std::u16string& name,
                              const std::u16string& text, uint32_t type);
  virtual int32_t WriteDword(const std::u16string& sub, const std::u16string& name,
                             const uint32_t* value);
  // Appends the texts of a REG_MULTI_SZ value up to the first empty one;
  // -1, appending nothing, for a value of another type.
  virtual int32_t ReadMultiString(const std::u16string& sub, const std::u16string& name,
                                  std::vector<std::u16string>& out);
  // Each text with its zero unit, then one more zero unit (an empty list is
  // the one zero unit).
  virtual int32_t WriteMultiString(const std::u16string& sub, const std::u16string& name,
                                   const std::vector<std::u16string>& texts);

 private:
  HKEY root_;
};
