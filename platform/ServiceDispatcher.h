// The stand-in for the service control dispatcher of a service process:
// StartServiceCtrlDispatcher (Run), RegisterServiceCtrlHandlerEx
// (RegisterHandler) and SetServiceStatus (SetStatus).
//
// Run serves only a process that runs as the service: one that
// ServiceTable::Start launched, or that systemd started from the service's
// unit, so that KORVA_SERVICE_NAME names the service and the table's record
// can be bound to the process (ServiceTable::Attach). It runs the
// service-main routine on a thread of its own and, on the calling thread,
// hands the handler that the routine registers:
//   - the controls that ServiceTable::Control sends over the control socket
//     (SERVICE_CONTROL_STOP only while the service accepts it);
//   - SERVICE_CONTROL_SHUTDOWN for SIGTERM and SIGINT, which mean that the
//     system is shutting down, whatever controls the service accepts; one
//     that arrives before the handler is registered follows its
//     registration;
//   - SERVICE_CONTROL_SESSIONCHANGE with the WTS event type and a
//     WtsSessionNotification, from a SessionChangeMonitor polled every two
//     seconds, while the last status reported accepts session changes.
// No control is delivered once the service has reported STOPPED. Run
// returns when the service-main routine has returned. One service runs in a
// process at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ServiceControlChannel.h"
#include "platform/ServiceTable.h"
#include "platform/SessionChangeMonitor.h"
#include "platform/SignalPipe.h"

// WTSSESSION_NOTIFICATION, the event data of SERVICE_CONTROL_SESSIONCHANGE.
struct WtsSessionNotification {
  uint32_t size = sizeof(WtsSessionNotification);
  uint32_t session_id = 0;
};

class ServiceDispatcher {
 public:
  using ServiceMain = std::function<void()>;
  // Control code, event type, event data; returns a Windows error code.
  using Handler = std::function<uint32_t(uint32_t, uint32_t, void*)>;

  // False, with the last error set, when the process is not the service
  // `name` (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), when the record cannot
  // be bound to it, or when the dispatcher cannot be set up.
  static bool Run(const std::string& name, ServiceMain service_main);
  // Called by the service-main routine: opens the control socket and
  // returns the handle that reports status. Null, with the last error set,
  // when no dispatcher runs `name` or the socket cannot be opened.
  static ServiceDispatcher* RegisterHandler(const std::string& name, Handler handler);

  // Records `status` in the table. False with the last error set.
  bool SetStatus(const ServiceStatus& status);

  ~ServiceDispatcher();
  ServiceDispatcher(const ServiceDispatcher&) = delete;
  ServiceDispatcher& operator=(const ServiceDispatcher&) = delete;

 private:
  ServiceDispatcher() = default;

  // Serves until the service-main routine has returned.
  void Serve();
  void Wake();
  // Answers one control from the socket.
  void ServeControl(ServiceControlChannel& channel);

  std::string name_;
  std::unique_ptr<ServiceTable> table_;
  std::unique_ptr<SignalPipe> signals_;
  int wake_read_ = -1;
  int wake_write_ = -1;

  std::mutex mutex_;  // guards what follows
  Handler handler_;   // set once, before `registered_`
  bool registered_ = false;
  std::unique_ptr<ServiceControlChannel> channel_;
  std::optional<SessionChangeMonitor> sessions_;
  uint32_t controls_accepted_ = 0;
  bool stopped_ = false;
  bool main_done_ = false;
};
