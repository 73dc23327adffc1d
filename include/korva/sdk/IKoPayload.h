// The payload of every policy, command and event: a message name, data
// bytes, the id of a synchronous request and a result code.
//
// Texts are NUL-terminated 8-bit strings; data crosses as a pointer plus a
// 32-bit length. The slot order below is part of the module interface.
#pragma once

#include <cstdint>

#include "korva/sdk/IKoBase.h"

namespace korva {

class IKoPayload : public IKoBase {
 public:
  // Slot 2: the command or event name; the host's payload answers "" when
  // none was set, never null.
  virtual const char* GetMsgId() = 0;
  // Slot 3: the data bytes; null when there are none.
  virtual const char* GetData() = 0;
  // Slot 4: the number of data bytes.
  virtual uint32_t GetDataLength() = 0;
  // Slot 5: the id of a synchronous request; null when there is none.
  virtual const char* GetUuid() = 0;
  // Slot 6: the result code; 0 when unset.
  virtual int32_t GetErrorCode() = 0;

 protected:
  ~IKoPayload() = default;
};

}  // namespace korva
