// The object a module library hands to the host: the IKoModule table
// around one module and its context.
//
// Init, Start, Stop and Unload run the module's operation on the caller's
// thread; OnPolicy, OnCommand and OnEvent copy the host's strings and
// payload into a job and return at once, the job running later on the
// module's worker. Payloads are borrowed, never AddRef'ed or released; a
// null payload queues nothing (OnCommand answers kInvalidArgument). No
// failure crosses into the host: every operation is noexcept, so a throw
// inside one ends the process.
#pragma once

#include <cstdint>
#include <memory>

#include "korva/korva_module.h"
#include "korva/module_context.h"
#include "korva/ref_count.h"
#include "korva/sdk/IKoModule.h"

namespace korva {

class ModuleObject final : public IKoModule {
 public:
  // E_INVALIDARG, what OnCommand returns for a null payload.
  static constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057u);

  // A new object with count 0: the host's first AddRef makes it 1.
  explicit ModuleObject(std::shared_ptr<KorvaModule> module);
  ModuleObject(const ModuleObject&) = delete;
  ModuleObject& operator=(const ModuleObject&) = delete;

  void AddRef() noexcept override { ref_count_.add_ref(); }
  // The last one writes the release line and frees the object; a job queue
  // still running is closed without waiting.
  void Release() noexcept override;
  int32_t Init(const char* module_id, const char* policy,
               IKoModuleCallback* callback) noexcept override;
  void Start() noexcept override;
  // Runs the module's stop, then every job queued before it.
  void Stop() noexcept override;
  int32_t Unload() noexcept override;
  void OnPolicy(IKoPayload* payload) noexcept override;
  int32_t OnCommand(const char* source, IKoPayload* payload) noexcept override;
  void OnEvent(const char* target, IKoPayload* payload) noexcept override;

  RefCount& ref_count_for_testing() { return ref_count_; }

 private:
  ~ModuleObject() = default;

  ModuleContext context_;
  std::shared_ptr<KorvaModule> module_;
  RefCount ref_count_{0};
};

}  // namespace korva
