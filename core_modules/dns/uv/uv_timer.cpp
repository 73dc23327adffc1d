#include "uv_timer.h"

namespace korva::dns {

int UvTimer::Init(uv_loop_t* loop) {
  if (owner == nullptr) return UV_EINVAL;
  return Registered(uv_timer_init(loop, &handle));
}

int UvTimer::Start(uint64_t timeoutMs, uint64_t repeatMs) {
  return uv_timer_start(&handle, &UvTimer::OnTimer, timeoutMs, repeatMs);
}

int UvTimer::Stop() { return uv_timer_stop(&handle); }

void UvTimer::OnTimer(uv_timer_t* raw) {
  void* timerOwner = raw->data;
  UvTimer* self = static_cast<UvTimer*>(FromHandle(raw));
  if (timerOwner != nullptr && self->onTimer) self->onTimer(timerOwner);
}

void UvTimer::ClearSlots() { onClose = onTimer = &UvSlotNothing; }

}  // namespace korva::dns
