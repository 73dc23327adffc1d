#include "common/service/windows/WinService.h"

#include <atomic>

#include "common/service/IServiceManager.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"

namespace korva::sdk {

namespace {

constexpr uint32_t kWaitHintMs = 15000;

// The service that ServiceMain and HandlerEx act on: the system calls them
// without an object.
std::atomic<WinService*> g_current_service{nullptr};

}  // namespace

WinService::WinService(const std::string& name, const std::string& display_name)
    : Service(name, display_name) {
  status_.service_type = SERVICE_WIN32_OWN_PROCESS;
  status_.current_state = SERVICE_START_PENDING;
  status_.controls_accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SESSIONCHANGE;
  status_.win32_exit_code = 0;
  status_.service_specific_exit_code = 0;
  status_.check_point = 0;
  status_.wait_hint = kWaitHintMs;
  g_current_service.store(this);
}

WinService::~WinService() {
  WinService* self = this;
  g_current_service.compare_exchange_strong(self, nullptr);
}

bool WinService::RunAsService(bool wait) {
  if (!start_ || !stop_) {
    KLOG_ERROR("Service entry points not registered");
    return false;
  }
  wait_ = wait;
  const bool ran = ServiceDispatcher::Run(name_, [] { ServiceMain(0, nullptr); });
  // The dispatcher is gone with the run.
  std::lock_guard<std::mutex> lock(status_mutex_);
  status_handle_ = nullptr;
  return ran;
}

void WinService::ServiceMain(uint32_t /*argc*/, char** /*argv*/) {
  WinService* service = g_current_service.load();
  if (service == nullptr) return;
  ServiceDispatcher* handle = ServiceDispatcher::RegisterHandler(
      service->name_, [](uint32_t control, uint32_t event_type, void* event_data) {
        return HandlerEx(control, event_type, event_data, nullptr);
      });
  if (handle == nullptr) {
    KLOG_ERROR("Unable to register service control handler");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(service->status_mutex_);
    service->status_handle_ = handle;
  }

  KLOG_INFO("Service started");
  service->ReportStatus(SERVICE_RUNNING);
  if (service->start_() != 0) {
    KLOG_ERROR("Service start failed...");
  } else {
    if (service->wait_) service->WaitforShutdown();
    service->stop_();
  }
  service->ReportStatus(SERVICE_STOPPED);
}

uint32_t WinService::HandlerEx(uint32_t control, uint32_t event_type, void* /*event_data*/,
                               void* /*context*/) {
  WinService* service = g_current_service.load();
  if (service == nullptr) return 0;
  switch (control) {
    case SERVICE_CONTROL_SHUTDOWN:
    case kServiceControlProtectedStop:
      KLOG_INFO("WinService shutting down");
      service->ReportStatus(SERVICE_STOP_PENDING);
      service->Shutdown();
      KLOG_INFO("WinService shutting down end");
      return 0;
    case SERVICE_CONTROL_SESSIONCHANGE:
      if (service->session_change_handler_ &&
          (!service->session_change_filter_ || WatchedSessionEvents.count(event_type) != 0)) {
        KLOG_INFO("WinService session changed:%d", static_cast<int>(event_type));
        service->session_change_handler_();
      }
      service->ReportCurrentStatus();
      return 0;
    default:
      // SERVICE_CONTROL_STOP and INTERROGATE included: the self-protection
      // keeps the service running.
      service->ReportCurrentStatus();
      return 0;
  }
}

void WinService::RunInDebugMode() {
  if (!start_ || !stop_) {
    KLOG_ERROR("Service entry points not registered");
    return;
  }
  start_();
  WaitforShutdown();
  stop_();
}

void WinService::ReportStatus(uint32_t state) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  status_.current_state = state;
  if (status_handle_ != nullptr) status_handle_->SetStatus(status_);
}

void WinService::ReportCurrentStatus() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  if (status_handle_ != nullptr) status_handle_->SetStatus(status_);
}

}  // namespace korva::sdk
