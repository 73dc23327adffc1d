#include "uv_poll.h"

namespace korva::dns {

int UvPoll::Init(uv_loop_t* loop, int socket) {
  if (owner == nullptr) return UV_EINVAL;
  return Registered(uv_poll_init_socket(loop, &handle, socket));
}

int UvPoll::Start(int newEvents) {
  events |= newEvents;
  return uv_poll_start(&handle, events, &UvPoll::OnPoll);
}

int UvPoll::Stop() { return uv_poll_stop(&handle); }

void UvPoll::OnPoll(uv_poll_t* raw, int status, int readyEvents) {
  void* pollOwner = raw->data;
  if (pollOwner == nullptr) return;
  UvPoll* self = static_cast<UvPoll*>(FromHandle(raw));
  if (status == UV_EBADF) {
    self->Close();
    return;
  }
  // A slot may let go of the wrapper, which empties the later slots.
  if ((readyEvents & UV_READABLE) && self->onReadable) self->onReadable(pollOwner);
  if ((readyEvents & UV_WRITABLE) && self->onWritable) self->onWritable(pollOwner);
  if ((readyEvents & UV_DISCONNECT) && self->onDisconnect) self->onDisconnect(pollOwner);
}

void UvPoll::ClearSlots() {
  onClose = onReadable = onWritable = onDisconnect = &UvSlotNothing;
}

}  // namespace korva::dns
