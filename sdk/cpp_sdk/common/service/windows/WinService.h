// Runs the service object under the service manager (ServiceDispatcher):
// reports the service's status, starts the host's work through the start
// entry point, waits for the shutdown signal, stops the work through the
// stop entry point, and answers the controls the service manager sends. It
// also runs the same start, wait and stop sequence in the console for
// debugging.
//
// Stopping is guarded by the product's self-protection: an ordinary stop
// control does not stop the service. The stop it honours is its own control
// (kServiceControlProtectedStop), which only root and the service's own
// account can deliver (the control socket checks the sender's credentials),
// and system shutdown (SIGTERM, SIGINT). Both run the shutdown sequence:
// STOP_PENDING, the shutdown signal, then the stop entry point and STOPPED.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/service/Service.h"
#include "platform/ServiceDispatcher.h"
#include "platform/ServiceTable.h"

namespace korva::sdk {

class WinService : public Service {
 public:
  // Status record: own process, START_PENDING (never reported), stop and
  // session changes accepted, exit codes 0, wait hint 15000 ms. The object
  // becomes the process's current service.
  WinService(const std::string& name, const std::string& display_name);
  ~WinService() override;

  // False when the entry points are missing or the process was not started
  // as the service; otherwise true once the service has stopped.
  bool RunAsService(bool wait) override;
  void RunInDebugMode() override;

  // The service-main routine; the arguments are ignored.
  static void ServiceMain(uint32_t argc, char** argv);
  // The control handler; always returns 0 (NO_ERROR).
  static uint32_t HandlerEx(uint32_t control, uint32_t event_type, void* event_data,
                            void* context);
  // Stores `state` in the status record and reports the whole record.
  void ReportStatus(uint32_t state);

 private:
  // Reports the status record unchanged.
  void ReportCurrentStatus();

  // A state change and its report happen under this lock, so that the
  // handler's and the service-main thread's reports never interleave.
  std::mutex status_mutex_;
  ServiceStatus status_;
  ServiceDispatcher* status_handle_ = nullptr;
  bool wait_ = false;
};

}  // namespace korva::sdk
