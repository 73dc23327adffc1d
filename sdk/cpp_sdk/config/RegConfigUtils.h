// Named values under keys of HKEY_LOCAL_MACHINE, with UTF-8 texts at the
// interface: the configuration store of the install facts. Results are
// registry status codes (0 success, 2 missing key or value, 5 no right),
// or -1 where noted. The INI-file arguments are part of the interface but
// are never read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/RegUtils.h"

class RegConfigUtils {
 public:
  static RegConfigUtils* GetInstance();

  RegConfigUtils();

  // On success replaces `value`; otherwise leaves it as it was.
  virtual int32_t GetStringValue(const std::string& key, const std::string& name,
                                 std::string& value, const std::string& ini_file);
  virtual int32_t GetDwordValue(const std::u16string& key, const std::u16string& name,
                                uint32_t& value);
  // Type 4 (REG_DWORD) takes the text as a number and gives -1, writing
  // nothing, for a text that is no number up to 4294967295; other types
  // store the text. Keys are never created.
  virtual int32_t SetValue(const std::string& key, const std::string& name,
                           const std::string& value, uint32_t type, const std::string& ini_file);
  virtual int32_t DeleteValue(const std::string& key, const std::string& name);
  // -1, adding nothing, for a value that is no multi-string.
  virtual int32_t GetMultiStringValue(const std::string& key, const std::string& name,
                                      std::vector<std::u16string>& values);
  virtual int32_t SetMultiStringValue(const std::string& key, const std::string& name,
                                      const std::vector<std::u16string>& values);

 private:
  std::shared_ptr<RegUtils> reg_;
};
