// The module proper, behind the module object that the host holds.
//
// init, start, stop and unload run on the host's calling thread;
// on_command, on_event and on_policy run on the module's job-queue worker,
// one at a time, possibly while start or stop runs on a host thread. Texts
// are lent for the call; the data bytes are handed over. A failure thrown
// from init, start, stop or unload ends the process; one thrown from a job
// is caught and reported by the worker.
#pragma once

#include <cstdint>
#include <string>

namespace korva {

struct ModuleContext;

class KorvaModule {
 public:
  virtual ~KorvaModule() = default;

  virtual void init(ModuleContext& context, const std::string& module_id,
                    const std::string& configuration) = 0;
  virtual void start(ModuleContext& context) = 0;
  virtual void stop(ModuleContext& context) = 0;
  virtual int32_t unload() = 0;
  virtual void on_command(ModuleContext& context, const std::string& source,
                          const std::string& name, std::string data) = 0;
  virtual void on_event(ModuleContext& context, const std::string& target,
                        const std::string& name, std::string data) = 0;
  virtual void on_policy(ModuleContext& context, const std::string& name, std::string data) = 0;
};

}  // namespace korva
