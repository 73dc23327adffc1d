// The base of the user-interface objects that talk to the framework by
// themselves: they post commands and events through the UI module's host
// callback under the UI module's id, and take the answers and events whose
// names they list, before the module's own name table sees them.
//
// Bound once on the GUI thread (`SetModuleCallback`) before the worker can
// reach the handler; `HandleMessage` then runs on the module's worker
// thread and may only emit signals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"

class IMessageHandler {
 public:
  virtual ~IMessageHandler();

  virtual void SetModuleCallback(const std::string& moduleName,
                                 const korva::KoObjectPtr<korva::IKoModuleCallback>& callback);
  virtual void HandleMessage(const std::string& name, const std::string& data,
                             int32_t errorCode) = 0;

  // The message names this handler takes.
  const std::vector<std::string>& MessageNames() const { return messageNames; }

  // Posts a command (the answer comes back as an event of its name) or an
  // event (an empty target: routed by the host's table). False, with an
  // error line, when no payload can be made or the handler is not bound.
  bool PostCommand(const std::string& name, const std::string& data);
  bool PostEvent(const std::string& name, const std::string& data, const std::string& target);

 protected:
  std::string moduleName;
  korva::KoObjectPtr<korva::IKoModuleCallback> moduleCallback;
  std::vector<std::string> messageNames;
};

// The post behind `IMessageHandler::PostCommand`, for senders that are not
// handlers (the UI module itself): `callback` may be null.
bool PostUICommand(korva::IKoModuleCallback* callback, const std::string& source,
                   const std::string& name, const std::string& data);

// A new payload named `name` carrying `data`, held from creation (its count
// starts at 0; whoever it is handed to takes its own reference). Null when
// it cannot be made.
korva::KoObjectPtr<korva::KoPayload> MakeUIPayload(const std::string& name,
                                                   const std::string& data);
