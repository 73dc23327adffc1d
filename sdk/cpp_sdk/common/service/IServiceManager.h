// The service manager interface behind the service command words: install,
// start, stop, query and remove a service by its name.
//
// Results are 0 for success, -1 for a failure the manager detects itself,
// or the Windows error code of the failed system step. Enable, Disable,
// Load and Unload exist for other platforms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace korva::sdk {

// The service's own stop control: the one stop request that the service
// honours (ServiceTable.h gives the other controls). Only root and the
// service's own account can deliver it.
inline constexpr uint32_t kServiceControlProtectedStop = 128;

class IServiceManager {
 public:
  // A new manager over the system's service manager; empty when it cannot
  // be made.
  static std::unique_ptr<IServiceManager> Create();

  virtual int32_t Start(const std::string& name) = 0;
  virtual int32_t Stop(const std::string& name) = 0;
  virtual int32_t Delete(const std::string& name) = 0;
  // `binary_path` null: the running program's own path.
  virtual int32_t Install(const std::string& name, const char* binary_path) = 0;
  virtual int32_t Enable(const std::string& name) = 0;
  virtual int32_t Disable(const std::string& name) = 0;
  // The service's current state (1 stopped ... 4 running) into `state`.
  virtual int32_t CheckStatus(const std::string& name, uint32_t& state) = 0;
  // The process id of the running service, 0 when none.
  virtual uint32_t GetPid(const std::string& name) = 0;
  virtual int32_t Load(const std::string& name) = 0;
  virtual int32_t Unload(const std::string& name) = 0;
  virtual ~IServiceManager() = default;
};

}  // namespace korva::sdk
