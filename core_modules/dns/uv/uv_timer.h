// A libuv timer on the DNS proxy's loop that calls its owner's slot.
#pragma once

#include <cstdint>

#include "uv_handle.h"

namespace korva::dns {

struct UvTimer : UvHandle<uv_timer_t> {
  // `owner` is handed to every slot and must not be null.
  explicit UvTimer(void* timerOwner) { owner = timerOwner; }

  int Init(uv_loop_t* loop);
  int Start(uint64_t timeoutMs, uint64_t repeatMs);
  int Stop();

  // The timer callback: calls onTimer while registered.
  static void OnTimer(uv_timer_t* raw);

  void ClearSlots();

  UvSlot onTimer = &UvSlotNothing;
};

}  // namespace korva::dns
