// The in-memory form of a policy document (policy.json) and its records.
//
// Plain value types: copyable, movable, no locks. A policy is filled by a
// parser, may have product routing tables merged into it, and is read by its
// owner through the accessors.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korva {

// A module record of `modules`, and the two records of `ui`.
struct ModuleInfo {
  std::string id;
  // Class id handed to the library's GetClassObject.
  std::string uuid;
  // The module library, relative to the folder the module manager resolves
  // it against.
  std::string location;
  // The record's `policy` value as styled JSON text.
  std::string policy;
  // True: only the ui process loads the module; false: only the others do.
  bool run_as_user = false;
  // Never read from a document; set when a product's policy is applied.
  std::string product;
};

// An entry of `processes`.
struct ProcessInfo {
  std::string id;
  std::string location;
  std::string policy;
};

struct ProductInfo {
  std::string id;
  std::string version;
  std::string description;
};

struct ServiceInfo {
  std::string name;
  std::string display_name;
  // In seconds; 0 for none.
  uint32_t lifetime = 0;
};

struct IpcInfo {
  std::string conf_location;
  uint32_t default_port = 48299;
  uint32_t default_port_range = 5000;
};

struct LogConfig {
  // "debug", "info", "warn" or "error"; anything else means info.
  std::string level;
  int32_t file_size_MB = 20;
  int32_t backup_index = 4;
  // "file", "terminal", or anything else for both.
  std::string target;
  std::string path;
  // The log folder of a process that does not run as a system account.
  std::string path_user;
};

// Where commands and events go, by name.
struct RoutingTable {
  // Command name -> its one destination address.
  std::map<std::string, std::string> commands;
  // Event name -> its destination addresses, in order, duplicates kept.
  std::map<std::string, std::vector<std::string>> events;
};

class FrameworkPolicy {
 public:
  const std::vector<ModuleInfo>& GetModules() const { return modules_; }
  std::vector<ProcessInfo> GetProcesses() const { return processes_; }
  ServiceInfo GetServiceInfo() const { return service_; }
  IpcInfo GetIpcInfo() const { return ipc_; }
  LogConfig GetLogConfig() const { return logging_; }
  ProductInfo GetProduct() const { return product_; }
  RoutingTable GetRoutingTable() const { return routing_; }
  ModuleInfo GetUI() const { return ui_; }
  ModuleInfo GetUISettings() const { return uiSettings_; }

  void AddModule(const ModuleInfo& module) { modules_.push_back(module); }
  void AddProcess(const ProcessInfo& process) { processes_.push_back(process); }
  void SetServiceInfo(const ServiceInfo& service) { service_ = service; }
  void SetIpcInfo(const IpcInfo& ipc) { ipc_ = ipc; }
  void SetLogConfig(const LogConfig& logging) { logging_ = logging; }
  void SetProduct(const ProductInfo& product) { product_ = product; }
  void SetUI(const ModuleInfo& ui) { ui_ = ui; }
  void SetUISettings(const ModuleInfo& settings) { uiSettings_ = settings; }

  // Without `merge` both maps are replaced. With it, the table's commands
  // replace or add destinations, and the table's event destinations are
  // appended after those already there (duplicates kept).
  void SetRoutingTable(const RoutingTable& table, bool merge);

  // The destination of `command`; empty when there is none.
  std::string GetCommandDestination(const char* command) const;
  // `command` has an entry in the table, an empty destination included.
  bool IsCommandListed(const char* command) const;
  // `event` has an entry in the table, an empty list included.
  bool IsEventListed(const char* event) const;
  // The destinations of `event`, in order; empty when there are none.
  const std::vector<std::string>& GetEventDestinations(const char* event) const;

 private:
  std::vector<ModuleInfo> modules_;
  RoutingTable routing_;
  ServiceInfo service_;
  IpcInfo ipc_;
  LogConfig logging_;
  ProductInfo product_;
  std::vector<ProcessInfo> processes_;
  ModuleInfo ui_;
  ModuleInfo uiSettings_;
};

}  // namespace korva
