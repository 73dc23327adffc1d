// The driver loaded in the test's own process: its run folder and trace
// file in a temporary folder of the test, unloaded when the object goes.
#pragma once

#include <string>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TraceLines.h"
#include "vundoFlt/DriverTrace.h"
#include "vundoFlt/DrvLib.h"

class LoadedDriver {
 public:
  explicit LoadedDriver(uint8_t traceLevel = DriverTrace::kLevelVerbose)
      : trace_(temp_.Sub("trace.jsonl")) {
    DriverTrace::SetSession(trace_.path(), traceLevel);
  }
  ~LoadedDriver() {
    Unload();
    DrvLib::InjectStartFailure(nullptr);
  }
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;

  NTSTATUS Load() {
    const NTSTATUS status = DriverEntry(&driver_, u"\\Registry\\Machine\\test");
    loaded_ = NT_SUCCESS(status);
    return status;
  }
  void Unload() {
    if (loaded_) driver_.driverUnload(&driver_);
    loaded_ = false;
  }

  DriverObject& driver() { return driver_; }
  const TraceLines& trace() const { return trace_; }
  const TempDir& temp() const { return temp_; }

 private:
  TempDir temp_;
  ScopedRuntimeFolders folders_{temp_.path()};
  TraceLines trace_;
  DriverObject driver_;
  bool loaded_ = false;
};
