#include "common/service/Service.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/service/IServiceManager.h"
#include "common/service/windows/WinService.h"
#include "log/LogUtils.h"
#include "platform/ConsoleControl.h"

namespace korva::sdk {

namespace {

std::once_flag g_create_once;
// The service of a debug run, for the console control handler, under
// g_debugged_mutex: the handler uses it only while holding the lock, and it
// is cleared under the lock before the service goes.
std::mutex g_debugged_mutex;
Service* g_debugged_service = nullptr;

void SetDebuggedService(Service* service) {
  std::lock_guard<std::mutex> lock(g_debugged_mutex);
  g_debugged_service = service;
}

}  // namespace

std::unique_ptr<Service> Service::Create(const std::string& name,
                                         const std::string& display_name) {
  std::unique_ptr<Service> created;
  try {
    std::call_once(g_create_once, [&] { created.reset(new WinService(name, display_name)); });
  } catch (const std::system_error&) {
    std::abort();
  }
  return created;
}

Service::Service(const std::string& name, const std::string& display_name)
    : display_name_(display_name), name_(name) {}

Service::~Service() {
  std::lock_guard<std::mutex> lock(g_debugged_mutex);
  if (g_debugged_service == this) g_debugged_service = nullptr;
}

void Service::RunInDebugMode() { RunAsService(true); }

void Service::SetEntryPoints(EntryPoint start, EntryPoint stop) {
  start_ = std::move(start);
  stop_ = std::move(stop);
}

void Service::SetSessionChangeHandler(SessionChangeHandler handler, bool filter) {
  session_change_handler_ = std::move(handler);
  session_change_filter_ = filter;
}

void Service::Shutdown() {
  KLOG_INFO("Service shutting down");
  // Notified under the lock: the waiter cannot return, and its owner
  // destroy the service, before this call is done with it.
  std::lock_guard<std::mutex> lock(shutdown_mutex_);
  shutdown_ = true;
  shutdown_condition_.notify_all();
}

void Service::WaitforShutdown() {
  KLOG_INFO("Service starts waiting for shutdown signal");
  std::unique_lock<std::mutex> lock(shutdown_mutex_);
  shutdown_condition_.wait(lock, [this] { return shutdown_; });
}

bool Service::HandleCommandLine(int argc, const char* const argv[]) {
  if (argc < 2) return false;
  std::unique_ptr<IServiceManager> manager = IServiceManager::Create();
  if (!manager) {
    KLOG_ERROR("Unable to create ServiceManager instance");
    return false;
  }
  const std::string word = argv[1] != nullptr ? argv[1] : "";
  const char* name = name_.c_str();

  if (word == "debug") {
    KLOG_INFO("Debugging service %s", name);
    SetDebuggedService(this);
    if (!ConsoleControl::AddHandler(&Service::ConsoleCtrlHandler)) {
      KLOG_ERROR("Unable to set control handler");
    }
    RunInDebugMode();
    SetDebuggedService(nullptr);
    return true;
  }
  if (word == "install") {
    KLOG_INFO("Installing service %s", name);
    return manager->Install(name_, nullptr) == 0;
  }
  if (word == "start") {
    KLOG_INFO("Starting service %s", name);
    return manager->Start(name_) == 0;
  }
  if (word == "stop") {
    KLOG_INFO("Stopping service %s", name);
    return manager->Stop(name_) == 0;
  }
  if (word == "delete") {
    KLOG_INFO("Deleting service %s", name);
    return manager->Delete(name_) == 0;
  }
  if (word == "enable") {
    KLOG_INFO("Enabling service %s", name);
    return manager->Enable(name_) == 0;
  }
  if (word == "disable") {
    KLOG_INFO("Disabling service %s", name);
    return manager->Disable(name_) == 0;
  }
  KLOG_ERROR("Unknown parameter: %s", word.c_str());
  return false;
}

bool Service::ConsoleCtrlHandler(uint32_t control_type) {
  std::lock_guard<std::mutex> lock(g_debugged_mutex);
  if (g_debugged_service == nullptr) return false;
  if (control_type == CTRL_C_EVENT) {
    std::fputs("Ctrl-C handled\n", stdout);
  } else if (control_type == CTRL_SHUTDOWN_EVENT) {
    std::fputs("Shutdown handled\n", stdout);
  } else {
    return false;
  }
  std::fflush(stdout);
  g_debugged_service->Shutdown();
  return true;
}

}  // namespace korva::sdk
