#include "korva/module_job_handler.h"

#include <utility>

#include "korva/module_base.h"

namespace korva {

void ModuleJobHandler::run_command_job(const std::string& source, const std::string& name,
                                       std::string data,
                                       const std::shared_ptr<ModuleCallback>& callback) {
  module_base::run_command_job(*module_, source, name, std::move(data), callback);
}

void ModuleJobHandler::run_policy_job(const std::string& name, std::string data,
                                      const std::shared_ptr<ModuleCallback>& callback) {
  module_base::run_policy_job(*module_, name, std::move(data), callback);
}

void ModuleJobHandler::run_event_job(const std::string& target, const std::string& name,
                                     std::string data,
                                     const std::shared_ptr<ModuleCallback>& callback) {
  module_base::run_event_job(*module_, target, name, std::move(data), callback);
}

}  // namespace korva
