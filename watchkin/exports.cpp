// The library's seven entry points, the only symbols it exports. An
// instance is an AgentRuleFile; identify writes the agent type into the
// first buffer and the executable's name into the second. The library has
// no device identifier of its own.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "watchkin/AgentRuleFile.h"

namespace {

void CopyText(const std::string& text, char* buffer, uint64_t size) {
  if (buffer == nullptr || size == 0) return;
  const size_t n = std::min<uint64_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

AgentRuleFile* Instance(void* handle) { return static_cast<AgentRuleFile*>(handle); }

}  // namespace

#define WATCHKIN_EXPORT extern "C" __attribute__((visibility("default")))

WATCHKIN_EXPORT void* watchkin_create(const char* rules_path) {
  try {
    return AgentRuleFile::Open(rules_path ? rules_path : "").release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

WATCHKIN_EXPORT int32_t watchkin_identify(void* handle, const char* name,
                                          const char* command_line, char* type,
                                          uint64_t type_size, char* detail,
                                          uint64_t detail_size) {
  if (handle == nullptr || name == nullptr) return 0;
  try {
    const std::optional<std::string> found =
        Instance(handle)->Current().Identify(name, command_line ? command_line : "");
    if (!found) return 0;
    CopyText(*found, type, type_size);
    CopyText(name, detail, detail_size);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

WATCHKIN_EXPORT uint64_t watchkin_get_rule_count(void* handle) {
  return handle ? Instance(handle)->Current().Count() : 0;
}

// Rules are read again by themselves when the file changes; this reads the
// file now. 0 on success.
WATCHKIN_EXPORT int32_t watchkin_reload_rules(void* handle, const char*) {
  if (handle == nullptr) return -1;
  Instance(handle)->Current();
  return 0;
}

WATCHKIN_EXPORT void watchkin_destroy(void* handle) { delete Instance(handle); }

WATCHKIN_EXPORT const char* watchkin_get_version() { return "korva-linux 1.0"; }

WATCHKIN_EXPORT const char* watchkin_get_device_id() { return nullptr; }
