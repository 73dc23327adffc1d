#include "common/service/windows/WinServiceManager.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/ScopeExit.h"
#include "base/StringOperation.h"
#include "base/TimeUtils.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"

namespace korva::sdk {

namespace {

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

// The failure code of a step that ended without an error code of its own.
uint32_t LastErrorOr(uint32_t fallback) {
  const uint32_t code = GetLastError();
  return code != ERROR_SUCCESS ? code : fallback;
}

}  // namespace

ServiceWaitClock ServiceWaitClock::System() {
  return ServiceWaitClock{
      [] { return static_cast<uint32_t>(TimeUtils::GetTickCountMs()); },
      [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

WinServiceManager::WinServiceManager() : clock_(ServiceWaitClock::System()) {}

WinServiceManager::WinServiceManager(ServiceWaitClock clock, ServiceTable::Places places)
    : clock_(std::move(clock)), places_(std::move(places)) {}

std::unique_ptr<ServiceTable> WinServiceManager::OpenTable() const {
  return places_ ? ServiceTable::Open(*places_) : ServiceTable::Open();
}

int32_t WinServiceManager::OpenSCM(const std::string& name) {
  return OpenService(name, "OpenSCManager failed", "OpenService failed");
}

int32_t WinServiceManager::QueryOpenSCM(const std::string& name) {
  return OpenService(name, "QueryOpenSCM failed", "QueryOpenSCM failed");
}

int32_t WinServiceManager::OpenService(const std::string& name, const char* table_failure,
                                       const char* service_failure) {
  scm_ = OpenTable();
  if (!scm_) {
    KLOG_ERROR("%s", table_failure);
    return static_cast<int32_t>(LastErrorOr(ERROR_ACCESS_DENIED));
  }
  const uint32_t found = scm_->Find(name);
  if (found != ERROR_SUCCESS) {
    KLOG_WARN("%s", service_failure);
    scm_.reset();
    SetLastError(found);
    return static_cast<int32_t>(found);
  }
  service_ = name;
  return 0;
}

void WinServiceManager::CloseHandles() {
  service_.clear();
  scm_.reset();
}

uint32_t WinServiceManager::QueryStatus(ServiceStatusProcess& status) {
  const uint32_t code = scm_->Query(service_, status);
  if (code != ERROR_SUCCESS) SetLastError(code);
  return code;
}

int32_t WinServiceManager::WaitServiceStatus(ServiceStatusProcess& status, uint32_t& bytes_needed,
                                             uint32_t pending_state) {
  uint32_t last_check_point = status.check_point;
  uint32_t start_tick = clock_.tick_count();
  while (status.current_state == pending_state) {
    const uint32_t wait = std::clamp<uint32_t>(status.wait_hint / 10,
                                               static_cast<uint32_t>(min_poll_ms_),
                                               static_cast<uint32_t>(max_poll_ms_));
    clock_.sleep(wait);
    const uint32_t queried = QueryStatus(status);
    bytes_needed = sizeof(ServiceStatusProcess);
    if (queried != ERROR_SUCCESS) {
      KLOG_ERROR("QueryServiceStatusEx failed");
      return static_cast<int32_t>(queried);
    }
    // A service that has left the state has not timed out, however long it
    // took.
    if (status.current_state != pending_state) break;
    if (status.check_point > last_check_point) {
      last_check_point = status.check_point;
      start_tick = clock_.tick_count();
    } else if (clock_.tick_count() - start_tick > status.wait_hint) {
      if (status.wait_hint != 0) {
        KLOG_ERROR("WaitServiceStatus timed out, waitHint: %lu", AsUlong(status.wait_hint));
      }
      return static_cast<int32_t>(LastErrorOr(ERROR_SERVICE_REQUEST_TIMEOUT));
    }
  }
  return 0;
}

bool WinServiceManager::StopDependentServices() {
  // The table records no dependencies between services (Install creates
  // none), so no service depends on this one.
  return true;
}

int32_t WinServiceManager::Install(const std::string& name, const char* binary_path) {
  std::string path;
  if (binary_path != nullptr) {
    path = binary_path;
  } else {
    const std::string module = FileUtils::GetModuleFilePath();
    // A command line cannot quote a program path that holds a quote: the
    // path would end at it, and another program would run.
    if (module.empty() || module.find('"') != std::string::npos) {
      KLOG_ERROR("Failed to get current module path");
      return -1;
    }
    std::u16string wide = StringOperation::Utf8ToWString(module);
    path = FileUtils::QuotePath(wide);
  }
  KLOG_INFO("SvcInstall :%s,path: %s", name.c_str(), path.c_str());

  scm_ = OpenTable();
  if (!scm_) {
    KLOG_ERROR("OpenSCManager failed %lu", AsUlong(GetLastError()));
    return -1;
  }
  const uint32_t created = scm_->Create(name, path);
  CloseHandles();
  if (created != ERROR_SUCCESS) {
    KLOG_ERROR("Service installed failed %lu", AsUlong(created));
    return -1;
  }
  KLOG_INFO("Service installed successfully");
  return 0;
}

int32_t WinServiceManager::Delete(const std::string& name) {
  KLOG_INFO("DoDeleteSvc :%s", name.c_str());
  const int32_t opened = OpenSCM(name);
  if (opened != 0) return opened;
  const uint32_t deleted = scm_->Delete(service_);
  CloseHandles();
  if (deleted != ERROR_SUCCESS) {
    KLOG_ERROR("DeleteService failed (%lu)\n", AsUlong(deleted));
    return -1;
  }
  KLOG_INFO("Service delete successfully:%s", name.c_str());
  return 0;
}

int32_t WinServiceManager::Start(const std::string& name) {
  const int32_t opened = OpenSCM(name);
  if (opened != 0) return opened;
  ScopeExit close_handles([this] { CloseHandles(); });
  ServiceStatusProcess status;
  uint32_t bytes_needed = 0;
  uint32_t code = QueryStatus(status);
  if (code != ERROR_SUCCESS) {
    KLOG_ERROR("DoStartSvc: QueryServiceStatusEx failed,%lu", AsUlong(code));
    return static_cast<int32_t>(code);
  }
  if (status.current_state != SERVICE_STOPPED && status.current_state != SERVICE_STOP_PENDING) {
    return 0;
  }
  int32_t waited = WaitServiceStatus(status, bytes_needed, SERVICE_STOP_PENDING);
  if (waited != 0) return waited;

  code = scm_->Start(service_);
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    KLOG_ERROR("StartService failed");
    return static_cast<int32_t>(code);
  }
  code = QueryStatus(status);
  if (code != ERROR_SUCCESS) {
    KLOG_ERROR("QueryServiceStatusEx failed");
    return static_cast<int32_t>(code);
  }
  waited = WaitServiceStatus(status, bytes_needed, SERVICE_START_PENDING);
  if (waited != 0) return waited;

  int32_t result = 0;
  if (status.current_state == SERVICE_RUNNING) {
    KLOG_INFO("Service started successfully:%s", name.c_str());
  } else {
    KLOG_ERROR("Service not started:%s", name.c_str());
    result = static_cast<int32_t>(LastErrorOr(
        status.win32_exit_code != 0 ? status.win32_exit_code : ERROR_SERVICE_NOT_ACTIVE));
  }
  return result;
}

int32_t WinServiceManager::Stop(const std::string& name) {
  KLOG_INFO("DoStopSvc :%s", name.c_str());
  const int32_t opened = OpenSCM(name);
  if (opened != 0) return opened;
  ScopeExit close_handles([this] { CloseHandles(); });
  ServiceStatusProcess status;
  uint32_t bytes_needed = 0;
  uint32_t code = QueryStatus(status);
  if (code != ERROR_SUCCESS) {
    KLOG_ERROR("DoStopSvc QueryServiceStatusEx failed:%lu", AsUlong(code));
    return static_cast<int32_t>(code);
  }
  if (status.current_state == SERVICE_STOPPED) {
    KLOG_ERROR("Service %s is already stopped.", name.c_str());
    return 0;
  }
  int32_t waited = WaitServiceStatus(status, bytes_needed, SERVICE_STOP_PENDING);
  if (waited != 0) return waited;
  if (status.current_state == SERVICE_STOPPED) {
    KLOG_INFO("Service stopped successfully");
    return 0;
  }

  StopDependentServices();
  code = scm_->Control(service_, kServiceControlProtectedStop, status);
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    KLOG_ERROR("ControlService failed , error code: %lu", AsUlong(code));
    return static_cast<int32_t>(code);
  }
  waited = WaitServiceStatus(status, bytes_needed, SERVICE_STOP_PENDING);
  if (waited != 0) return waited;

  int32_t result = 0;
  if (status.current_state == SERVICE_STOPPED) {
    KLOG_INFO("Service stopped successfully: %s", name.c_str());
  } else {
    KLOG_ERROR("Service not stopped: %s", name.c_str());
    result = static_cast<int32_t>(ERROR_SERVICE_REQUEST_TIMEOUT);
  }
  return result;
}

int32_t WinServiceManager::CheckStatus(const std::string& name, uint32_t& state) {
  KLOG_INFO("CheckStatus :%s", name.c_str());
  const int32_t opened = OpenSCM(name);
  if (opened != 0) return opened;
  ServiceStatusProcess status;
  const uint32_t code = QueryStatus(status);
  CloseHandles();
  if (code != ERROR_SUCCESS) {
    KLOG_ERROR("CheckStatus: QueryServiceStatusEx failed,%lu", AsUlong(code));
    return static_cast<int32_t>(code);
  }
  state = status.current_state;
  return 0;
}

uint32_t WinServiceManager::GetPid(const std::string& name) {
  KLOG_DEBUG("WinServiceManager :%s", name.c_str());
  if (QueryOpenSCM(name) != 0) return 0;
  ServiceStatusProcess status;
  const uint32_t code = QueryStatus(status);
  CloseHandles();
  if (code != ERROR_SUCCESS) {
    KLOG_ERROR("WinServiceManager: QueryServiceStatusEx failed,%lu", AsUlong(code));
    return 0;
  }
  if (status.current_state == SERVICE_RUNNING) {
    KLOG_DEBUG("WinServiceManager :%s, pid:%u success!", name.c_str(), status.process_id);
    return status.process_id;
  }
  KLOG_DEBUG("WinServiceManager :%s, pid:%u, status:%u", name.c_str(), status.process_id,
             status.current_state);
  return 0;
}

int32_t WinServiceManager::Enable(const std::string& /*name*/) {
  KLOG_ERROR("Enable service is not implemented for Windows because it's not yet required");
  return -1;
}

int32_t WinServiceManager::Disable(const std::string& /*name*/) {
  KLOG_ERROR("Disable service is not implemented for Windows because it's not yet required");
  return -1;
}

int32_t WinServiceManager::Load(const std::string& /*name*/) {
  KLOG_ERROR("Load service is not implemented for Windows because it's not yet required");
  return -1;
}

int32_t WinServiceManager::Unload(const std::string& /*name*/) {
  KLOG_ERROR("Unload service is not implemented for Windows because it's not yet required");
  return -1;
}

}  // namespace korva::sdk
