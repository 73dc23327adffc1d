// The NAC-auth subscription: opens the server's notification stream, copies
// every notification into the process-wide flags, logs the first values and
// every change, and subscribes again a while after the stream ends or fails.
// It runs until its runtime stops.
#pragma once

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "vex_client/src/clients/channel_handle.h"

namespace vex_client::clients {

// The wait before re-subscribing.
inline constexpr std::chrono::seconds kResubscribeWait{5};

boost::asio::awaitable<void> nac_auth_loop(ChannelHandle channel);

// Tests only: shortens the wait (the log lines still name kResubscribeWait).
void SetResubscribeWaitForTesting(std::chrono::milliseconds wait);

}  // namespace vex_client::clients
