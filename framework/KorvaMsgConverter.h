// The two conversions between an in-process message (KoMsg) and the message
// that travels between processes (IPCMsg).
//
// The payload's name, request id, error code and data become `msg_id`,
// `uid`, `error_code` and the one `content` element (empty when the payload
// has no data); the way back rebuilds a payload from them.
#pragma once

#include "korva/sdk/KoMsg.h"
#include "korva_ipc.pb.h"

namespace korva {

class KorvaMsgConverter {
 public:
  // Fills `out` from `msg`, whose payload must be set. Always true.
  static bool InProc2OutOfProc(const KoMsg& msg, KorvaIPCModule::IPCMsg& out);
  // Fills `out` from `msg` with a new payload; a message without a content
  // element gives a payload without data. False when no payload could be
  // allocated (`out` is then left as it was).
  static bool OutOfProc2InProc(const KorvaIPCModule::IPCMsg& msg, KoMsg& out);
};

}  // namespace korva
