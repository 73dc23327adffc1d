// What the job-queue worker runs each job through. The module object
// supplies the implementation, which hands the job to the module's handler
// of the same kind. Texts are lent for the call, the data is handed over,
// and `callback` is the worker's own wrapper.
#pragma once

#include <memory>
#include <string>

#include "korva/module_callback.h"

namespace korva {

class JobHandler {
 public:
  virtual ~JobHandler() = default;
  virtual void run_command_job(const std::string& source, const std::string& name,
                               std::string data,
                               const std::shared_ptr<ModuleCallback>& callback) = 0;
  virtual void run_policy_job(const std::string& name, std::string data,
                              const std::shared_ptr<ModuleCallback>& callback) = 0;
  virtual void run_event_job(const std::string& target, const std::string& name,
                             std::string data,
                             const std::shared_ptr<ModuleCallback>& callback) = 0;
};

}  // namespace korva
