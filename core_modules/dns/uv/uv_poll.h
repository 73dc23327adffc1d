// Readiness polling of one socket on the DNS proxy's loop, with the
// owner's plain slots in place of libuv callbacks.
#pragma once

#include <cstdint>

#include "uv_handle.h"

namespace korva::dns {

struct UvPoll : UvHandle<uv_poll_t> {
  // `owner` is handed to every slot and must not be null.
  explicit UvPoll(void* pollOwner) { owner = pollOwner; }

  // Registers the socket (libuv makes it non-blocking).
  int Init(uv_loop_t* loop, int socket);
  // Adds `newEvents` to the requested mask and polls for the whole mask.
  int Start(int newEvents);
  int Stop();

  // The poll callback: UV_EBADF closes the handle and calls no slot;
  // otherwise readable, writable and disconnect in this order.
  static void OnPoll(uv_poll_t* raw, int status, int readyEvents);

  void ClearSlots();

  UvSlot onReadable = &UvSlotNothing;
  UvSlot onWritable = &UvSlotNothing;
  UvSlot onDisconnect = &UvSlotNothing;
  int32_t events = 0;
};

}  // namespace korva::dns
