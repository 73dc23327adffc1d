// The host side handed to a module in IKoModule::Init. Every operation may
// be called from any of the module's threads between Init and Unload.
//
// A payload handed to a Post operation may be released by the module as soon
// as the call returns: the host takes its own reference for as long as it
// keeps the message. The slot order below is part of the module interface.
#pragma once

#include <cstdint>

#include "korva/sdk/IKoBase.h"
#include "korva/sdk/IKoPayload.h"

namespace korva {

class IKoModuleCallback : public IKoBase {
 public:
  // Slots 0 and 1 (AddRef, Release) have no effect: the host's object lives
  // as long as the module manager.

  // Slot 2: sends the command `request` from module `source` and waits up to
  // `timeout_ms` for its answer. `result` receives the outcome. The answer
  // belongs to the caller with a count of zero: one Release frees it. Null
  // when there is no answer.
  virtual IKoPayload* PostSyncCommand(const char* source, IKoPayload* request, int32_t* result,
                                      int32_t timeout_ms) = 0;
  // Slot 3: queues a command; the routing table names its destination.
  virtual void PostCommand(const char* source, IKoPayload* payload) = 0;
  // Slot 4: queues an event for `target`; an empty or null target lets the
  // routing table name the destinations.
  virtual void PostEvent(const char* target, IKoPayload* payload) = 0;
  // Slot 5: queues a policy for the module at `target`.
  virtual void PostPolicy(const char* target, IKoPayload* payload) = 0;
  // Slot 6: writes `text` into the host's log at `level` (0 debug, 1 info,
  // 2 warn, 3 error).
  virtual void PostLog(const char* text, int32_t level) = 0;

 protected:
  ~IKoModuleCallback() = default;
};

}  // namespace korva
