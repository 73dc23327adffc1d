// The interface of every module object, handed out by a module library's
// exported GetClassObject.
//
// The host calls, in this order: AddRef; Init (a non-zero result drops the
// module); Start once every module of the process is loaded; OnPolicy,
// OnCommand and OnEvent from its one worker thread; Stop and then Unload;
// Release. No two calls into the modules of one process overlap. Payloads
// are lent for the duration of a call: a module that keeps one takes its own
// reference. No exception may leave these operations. The slot order below
// is part of the module interface.
#pragma once

#include <cstdint>

#include "korva/sdk/IKoBase.h"
#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/IKoPayload.h"

namespace korva {

class IKoModule : public IKoBase {
 public:
  // Slot 2: `module_id` and `policy` (JSON text) are valid during the call
  // only; `callback` stays valid until after Unload. 0 means success.
  virtual int32_t Init(const char* module_id, const char* policy,
                       IKoModuleCallback* callback) = 0;
  // Slots 3 and 4.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Slot 5; the host does not read the result.
  virtual int32_t Unload() = 0;
  // Slot 6.
  virtual void OnPolicy(IKoPayload* payload) = 0;
  // Slot 7: `source` is the id of the sending module; the host does not read
  // the result.
  virtual int32_t OnCommand(const char* source, IKoPayload* payload) = 0;
  // Slot 8: `target` is the full address the event was routed to.
  virtual void OnEvent(const char* target, IKoPayload* payload) = 0;

 protected:
  ~IKoModule() = default;
};

}  // namespace korva
