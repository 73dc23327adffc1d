// The service manager over the service table (platform/ServiceTable.h), the
// stand-in for the Windows service control manager.
//
// Every operation names the service, opens the table and the service, does
// its work, waits where a state change is pending, and closes both again
// before it returns. Waiting polls: it sleeps a tenth of the service's wait
// hint, at least one and at most ten seconds, and gives up at the first
// poll that finds no check-point progress for longer than the wait hint.
//
// Start and Stop never report a failure as success: where the failure has
// no error code of its own they return ERROR_SERVICE_REQUEST_TIMEOUT (the
// service did not reach the state in time) or ERROR_SERVICE_NOT_ACTIVE (it
// stopped instead of starting). A wait whose last poll finds the state
// changed has succeeded, even when the wait hint has passed by then.
//
// Not safe for concurrent use: the open table and service are members.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/service/IServiceManager.h"
#include "platform/ServiceTable.h"

namespace korva::sdk {

// The clock a manager waits by: a millisecond tick count (wrapping as
// GetTickCount does) and a sleep.
struct ServiceWaitClock {
  std::function<uint32_t()> tick_count;
  std::function<void(uint32_t)> sleep;

  static ServiceWaitClock System();
};

class WinServiceManager : public IServiceManager {
 public:
  // The system clock and the table at its default places.
  WinServiceManager();
  WinServiceManager(ServiceWaitClock clock, ServiceTable::Places places);

  int32_t Start(const std::string& name) override;
  int32_t Stop(const std::string& name) override;
  int32_t Delete(const std::string& name) override;
  int32_t Install(const std::string& name, const char* binary_path) override;
  int32_t Enable(const std::string& name) override;
  int32_t Disable(const std::string& name) override;
  int32_t CheckStatus(const std::string& name, uint32_t& state) override;
  uint32_t GetPid(const std::string& name) override;
  int32_t Load(const std::string& name) override;
  int32_t Unload(const std::string& name) override;

  // Open the table and the service `name`: 0 or the error code.
  int32_t OpenSCM(const std::string& name);
  int32_t QueryOpenSCM(const std::string& name);
  // Waits while the open service is in `pending_state`; `status` holds the
  // last queried status before and after, `bytes_needed` the size of a
  // query. 0 when the state has changed, else an error code.
  int32_t WaitServiceStatus(ServiceStatusProcess& status, uint32_t& bytes_needed,
                            uint32_t pending_state);
  // Stops the active services that depend on the open one.
  bool StopDependentServices();
  void CloseHandles();

 private:
  // QueryServiceStatusEx on the open service; the error code, also set as
  // the last error.
  uint32_t QueryStatus(ServiceStatusProcess& status);
  std::unique_ptr<ServiceTable> OpenTable() const;
  // The steps of OpenSCM and QueryOpenSCM, which differ in their log lines.
  int32_t OpenService(const std::string& name, const char* table_failure,
                      const char* service_failure);

  std::unique_ptr<ServiceTable> scm_;
  std::string service_;  // the open service; empty when none is open
  int32_t max_poll_ms_ = 10000;
  int32_t min_poll_ms_ = 1000;
  ServiceWaitClock clock_;
  std::optional<ServiceTable::Places> places_;  // none: the default places
};

}  // namespace korva::sdk
