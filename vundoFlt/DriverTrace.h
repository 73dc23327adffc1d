// The driver's trace provider "VundoFilter" and what every component
// writes through it: information events named after the writing module,
// and function scopes that time a function and record its final status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/NtStatus.h"
#include "platform/TraceProvider.h"

namespace DriverTrace {

constexpr uint8_t kLevelError = 2;
constexpr uint8_t kLevelInformation = 4;
constexpr uint8_t kLevelVerbose = 5;
constexpr uint8_t kOpcodeInfo = 0;
constexpr uint8_t kOpcodeStart = 1;
constexpr uint8_t kOpcodeStop = 2;

using Field = TraceProvider::Field;

// The session that listens to the provider: the file its events go to
// and the level it enables (set by the daemon from its command line
// before the driver loads).
void SetSession(const std::string& file, uint8_t level);
TraceProvider& Provider();

// An event of `module` whose first field, "Function", is `function`.
void Event(const char* module, const char* function, std::vector<Field> fields = {},
           uint8_t level = kLevelInformation);

// A pointer or handle as the trace shows it.
inline uint64_t Ptr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace DriverTrace

void VundoTraceInit();
void VundoTraceUninit();

// TraceLoggingFunctionScope: opened on entry, closed when the function
// returns; reads the function's status at closing.
class FunctionScope {
 public:
  FunctionScope(const char* module, const char* function, const NTSTATUS* status);
  ~FunctionScope();
  FunctionScope(const FunctionScope&) = delete;
  FunctionScope& operator=(const FunctionScope&) = delete;

  // The id the next scope gets; tests read it to check ids advance.
  static uint64_t NextId();

 private:
  const char* module_;
  const char* function_;
  const NTSTATUS* status_;
  uint64_t start_;
  uint64_t id_;
};
