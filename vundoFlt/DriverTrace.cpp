#include "vundoFlt/DriverTrace.h"

#include <time.h>

#include <atomic>

namespace {

std::string g_sessionFile;
uint8_t g_sessionLevel = 0;
std::atomic<uint64_t> g_scopeCounter{0};

// The performance counter: CLOCK_MONOTONIC in nanoseconds.
uint64_t PerformanceCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}
constexpr uint64_t kCounterFrequency = 1000000000ull;

}  // namespace

namespace DriverTrace {


void SetSession(const std::string& file, uint8_t level) {
  g_sessionFile = file;
  g_sessionLevel = level;
}

TraceProvider& Provider() {
  static TraceProvider provider("VundoFilter", "{A1B2C3D4-E5F6-7890-ABCD-EF123456789A}");
  return provider;
}

void Event(const char* module, const char* function, std::vector<Field> fields, uint8_t level) {
  if (!Provider().IsEnabled(level)) return;
  fields.insert(fields.begin(), TraceProvider::Text("Function", function));
  Provider().Write(module, level, kOpcodeInfo, fields);
}

}  // namespace DriverTrace

void VundoTraceInit() {
  // A session file that cannot be opened means running without events.
  DriverTrace::Provider().Register(g_sessionFile, g_sessionLevel);
  DriverTrace::Event("Trace", "VundoTraceInit");
}

void VundoTraceUninit() {
  DriverTrace::Event("Trace", "VundoTraceUninit");
  DriverTrace::Provider().Unregister();
}

FunctionScope::FunctionScope(const char* module, const char* function, const NTSTATUS* status)
    : module_(module),
      function_(function),
      status_(status),
      start_(PerformanceCounter()),
      id_(++g_scopeCounter) {
  TraceProvider& provider = DriverTrace::Provider();
  if (!provider.IsEnabled(DriverTrace::kLevelVerbose)) return;
  provider.Write("TraceLoggingFunction", DriverTrace::kLevelVerbose, DriverTrace::kOpcodeStart,
                 {TraceProvider::Text("Module", module_), TraceProvider::Text("Function", function_),
                  TraceProvider::Unsigned("Id", id_)});
}

FunctionScope::~FunctionScope() {
  const uint64_t end = PerformanceCounter();
  const NTSTATUS status = *status_;
  const uint8_t level = NT_SUCCESS(status) ? DriverTrace::kLevelVerbose : DriverTrace::kLevelError;
  TraceProvider& provider = DriverTrace::Provider();
  if (!provider.IsEnabled(level)) return;
  provider.Write("TraceLoggingFunction", level, DriverTrace::kOpcodeStop,
                 {TraceProvider::Text("Module", module_), TraceProvider::Text("Function", function_),
                  TraceProvider::Unsigned("Id", id_), TraceProvider::Status("Status", status),
                  TraceProvider::Unsigned("Duration(us)",
                                          (end - start_) * 1000000ull / kCounterFrequency)});
}

uint64_t FunctionScope::NextId() { return g_scopeCounter.load() + 1; }
