// The module's handle on the host: the host's IKoModuleCallback together
// with the module's id, which is the source of every command the module
// posts.
//
// The wrapper has no lock of its own; callers reach it through a
// CallbackSlot, which serialises the calls. Before Init the slot holds a
// placeholder without host, through which posts and log lines do nothing.
// Texts are handed to the host as C strings, so a name or log line is cut
// at an interior NUL byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/IKoPayload.h"

namespace korva {

class ModuleCallback {
 public:
  // The placeholder.
  ModuleCallback() = default;
  // `host` must stay valid until the host has called the module's Unload.
  ModuleCallback(IKoModuleCallback* host, std::string module_id);

  // Posts the command and returns at once; an answer comes back later as an
  // event of the same name.
  void post_command(std::string_view name, std::string_view data) const;
  // Posts the command and waits up to `timeout_ms` for its answer. The host
  // writes `result` (0 answered, 1 no answer payload, 2 time-out, 3 unknown
  // request or shutting down, else the answer's error code). The answer,
  // or null, belongs to the caller, who releases it once.
  IKoPayload* post_sync_command(std::string_view name, std::string_view data, int32_t* result,
                                int32_t timeout_ms) const;
  // One line into the host's log: 0 debug, 1 info, 2 warning, 3 error.
  void post_log(const std::string& text, int32_t level) const;

  const std::string& module_id() const { return module_id_; }

 private:
  IKoModuleCallback* host_ = nullptr;
  std::string module_id_;
};

}  // namespace korva
