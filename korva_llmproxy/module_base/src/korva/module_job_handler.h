// The module object's job handler: hands each job to the module's handler
// of the same kind. It keeps the module alive while the worker runs.
#pragma once

#include <memory>
#include <string>

#include "korva/job_handler.h"
#include "korva/korva_module.h"

namespace korva {

class ModuleJobHandler final : public JobHandler {
 public:
  explicit ModuleJobHandler(std::shared_ptr<KorvaModule> module) : module_(std::move(module)) {}

  void run_command_job(const std::string& source, const std::string& name, std::string data,
                       const std::shared_ptr<ModuleCallback>& callback) override;
  void run_policy_job(const std::string& name, std::string data,
                      const std::shared_ptr<ModuleCallback>& callback) override;
  void run_event_job(const std::string& target, const std::string& name, std::string data,
                     const std::shared_ptr<ModuleCallback>& callback) override;

 private:
  std::shared_ptr<KorvaModule> module_;
};

}  // namespace korva
