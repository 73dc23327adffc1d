// The stand-in for the Windows service control manager's database.
//
// Each installed service is a record <state>/services/<key>.service, where
// the key is the service name in ASCII lower case: names compare without
// regard to letter case and keep the case they were installed with, as on
// Windows. A record holds the service's configuration (its command line,
// start and error-control settings) and its status as last reported.
//
// Start runs the service's command line detached from the caller (a session
// of its own, standard streams on /dev/null, a clean environment that names
// the service in KORVA_SERVICE_NAME and passes the Korva folder settings on)
// and records the process id. The service process reports its status
// through SetStatus and receives controls over its control socket
// (<run>/service-<key>.sock, see ServiceControlChannel.h); Control sends
// them. A recorded process that has ended without reporting STOPPED is found
// out by the next query, which records the service as stopped with
// ERROR_PROCESS_ABORTED, as the service control manager does.
//
// Where systemd manages the machine and its unit folder may be written,
// Create also writes a unit for the service (SystemdUnit.h) and enables it
// for boot, so systemd starts the service at boot as the Windows service
// control manager does for an automatic-start service; Delete removes it. A
// service that systemd starts takes over its record (Attach).
//
// Every change to a record happens under an exclusive lock on
// <state>/services/.lock and replaces the record atomically; no lock is held
// while a control is on its way to the service.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Service types, start types, states, controls and accepted controls.
constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr uint32_t SERVICE_AUTO_START = 2;
constexpr uint32_t SERVICE_ERROR_NORMAL = 1;

constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;

constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;
constexpr uint32_t SERVICE_CONTROL_SESSIONCHANGE = 14;
// Controls 128-255 are the service's own.
constexpr uint32_t SERVICE_USER_CONTROL_FIRST = 128;
constexpr uint32_t SERVICE_USER_CONTROL_LAST = 255;

constexpr uint32_t SERVICE_ACCEPT_STOP = 0x1;
constexpr uint32_t SERVICE_ACCEPT_SESSIONCHANGE = 0x80;

// Windows error codes of the service control manager.
constexpr uint32_t ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr uint32_t ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr uint32_t ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr uint32_t ERROR_PROCESS_ABORTED = 1067;
constexpr uint32_t ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr uint32_t ERROR_SERVICE_EXISTS = 1073;

// The environment variable that tells a process which service it was
// started as.
inline constexpr char kServiceNameVariable[] = "KORVA_SERVICE_NAME";

// SERVICE_STATUS: what a service reports.
struct ServiceStatus {
  uint32_t service_type = 0;
  uint32_t current_state = 0;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
};

// SERVICE_STATUS_PROCESS: what a query returns.
struct ServiceStatusProcess : ServiceStatus {
  uint32_t process_id = 0;
  uint32_t service_flags = 0;
};

// What an enumeration tells of one service (its name, as installed, and
// the binary path name of its configuration).
struct ServiceConfig {
  std::string name;
  std::string binary_path;
};

class ServiceTable {
 public:
  // Where the table keeps its records and finds systemd.
  struct Places {
    std::string state_dir;    // records in <state_dir>/services
    std::string run_dir;      // control sockets
    std::string systemd_dir;  // present while systemd manages the machine
    std::string unit_dir;     // where units are written
  };
  // The state and run folders of RuntimeFolders, and systemd's
  // /run/systemd/system and /etc/systemd/system under the system root.
  static Places DefaultPlaces();

  // Opens the table (OpenSCManager), making the services folder (0700) and
  // the state folder above it when missing. Null, with the last error set,
  // when that fails.
  static std::unique_ptr<ServiceTable> Open();
  static std::unique_ptr<ServiceTable> Open(Places places);

  // A valid name has 1 to 256 bytes and neither "/", "\" nor a control
  // character.
  static bool IsValidName(const std::string& name);

  // CreateService: an own-process, automatic-start service with normal error
  // control and the command line `binary_path`, stopped. ERROR_SERVICE_EXISTS
  // when the name (or, under systemd, its unit) is taken,
  // ERROR_SERVICE_MARKED_FOR_DELETE while a service of the name awaits
  // deletion.
  uint32_t Create(const std::string& name, const std::string& binary_path);
  // OpenService: ERROR_SUCCESS when the service is installed,
  // ERROR_SERVICE_DOES_NOT_EXIST when not, ERROR_INVALID_NAME for a name
  // that cannot be one.
  uint32_t Find(const std::string& name);
  // DeleteService: removes a stopped service at once; a running one is
  // marked and removed when it reports STOPPED or its process ends. Its
  // systemd unit goes at once.
  uint32_t Delete(const std::string& name);
  // QueryServiceStatusEx.
  uint32_t Query(const std::string& name, ServiceStatusProcess& status);
  // StartService: ERROR_SERVICE_ALREADY_RUNNING unless stopped; the start
  // error of the program (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED) when it
  // cannot be run. Afterwards the service is START_PENDING with the new
  // process id until the process reports.
  uint32_t Start(const std::string& name);
  // ControlService: sends `control` (SERVICE_CONTROL_STOP,
  // SERVICE_CONTROL_INTERROGATE or one of the service's own controls) and
  // waits for the service's answer; `status` then holds the service's
  // status. ERROR_SERVICE_NOT_ACTIVE for a stopped service,
  // ERROR_INVALID_SERVICE_CONTROL for a stop it does not accept,
  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL when it takes no controls (yet), and
  // otherwise the service's answer or the failure of the delivery.
  uint32_t Control(const std::string& name, uint32_t control, ServiceStatus& status);
  // EnumServicesStatus with QueryServiceConfig for each service: appends
  // every installed service, those awaiting deletion included, in the order
  // of their names without regard to letter case. A record that cannot be
  // read is passed over; the error of a folder that cannot be listed is
  // returned.
  uint32_t Enumerate(std::vector<ServiceConfig>& services);

  // ---- The service's side ------------------------------------------------

  // Binds the record to the calling process: the one Start launched, or, when
  // the recorded process is gone, a process started by another launcher
  // (systemd). ERROR_SERVICE_ALREADY_RUNNING while another process is the
  // service.
  uint32_t Attach(const std::string& name);
  // SetServiceStatus from the attached process; ERROR_INVALID_HANDLE for any
  // other. STOPPED clears the process id and completes a pending deletion.
  uint32_t SetStatus(const std::string& name, const ServiceStatus& status);
  // The control socket of the service.
  std::string ControlSocketPath(const std::string& name) const;

 private:
  struct Record;
  class Lock;

  explicit ServiceTable(Places places) : places_(std::move(places)) {}

  std::string ServicesDir() const;
  std::string RecordPath(const std::string& name) const;
  // Whether `record`, read from the file of key `file_key`, may be taken.
  static bool IsRecordOf(const std::string& file_key, const Record& record);
  // Reads the record of `name`, finishing the service when its process has
  // ended. Must run under the lock.
  uint32_t Load(const std::string& name, Record& record);
  uint32_t Save(const Record& record);
  uint32_t Remove(const Record& record);
  // Checks `name`, takes the lock and loads the record, then runs `body`
  // (uint32_t(Record&)) on it with the lock held and returns its result.
  template <typename Body>
  uint32_t WithLockedRecord(const std::string& name, Body body);

  Places places_;
};
