// What a synchronous requester waits on until its answer is stored: one
// auto-reset event, so one signal releases exactly one wait, and a signal
// given before the wait starts is kept until then. Always held in a
// std::shared_ptr, so the event outlives a table entry removed meanwhile.
#pragma once

#include "file/EventHandle.h"

namespace korva {

struct WaitObject {
  EventHandle event{/*auto_reset=*/true};
};

}  // namespace korva
