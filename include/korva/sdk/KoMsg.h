// The in-process message: a type, the sending module, the target address
// and the payload, whose GetMsgId is the message's name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "korva/sdk/IKoPayload.h"
#include "korva/sdk/KoObjectPtr.h"

namespace korva {

// The same numbers as the type of an IPC message.
enum KoMsgType : int32_t {
  KO_MSG_NONE = 0,
  KO_MSG_POLICY = 1,
  KO_MSG_COMMAND = 2,
  KO_MSG_EVENT = 3,
};

class KoMsg {
 public:
  KoMsg() = default;
  // Null texts give empty ones; the message takes its own reference to
  // `payload`.
  KoMsg(int32_t msg_type, IKoPayload* msg_payload, const char* msg_source, const char* msg_target)
      : type(msg_type),
        source(msg_source != nullptr ? msg_source : ""),
        target(msg_target != nullptr ? msg_target : ""),
        payload(msg_payload) {}
  // A copy shares the payload and holds a reference of its own.
  KoMsg(const KoMsg&) = default;
  KoMsg& operator=(const KoMsg&) = default;
  // The moved-from message is left with type 0 and no payload.
  KoMsg(KoMsg&& other) noexcept
      : type(std::exchange(other.type, KO_MSG_NONE)),
        source(std::move(other.source)),
        target(std::move(other.target)),
        payload(std::move(other.payload)) {}
  KoMsg& operator=(KoMsg&& other) noexcept {
    if (&other == this) return *this;
    type = std::exchange(other.type, KO_MSG_NONE);
    source = std::move(other.source);
    target = std::move(other.target);
    payload = std::move(other.payload);
    return *this;
  }
  virtual ~KoMsg() = default;

  int32_t type = KO_MSG_NONE;
  // The id of the sending module; empty when not given.
  std::string source;
  // An address; empty when the routing table decides.
  std::string target;
  KoObjectPtr<IKoPayload> payload;
};

}  // namespace korva
