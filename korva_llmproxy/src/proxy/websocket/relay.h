// One direction of a WebSocket tunnel: whole frames copied byte for byte,
// the first 200 of a tunnel kept for the dashboard.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "korva/callback_slot.h"
#include "proxy/any_stream.h"
#include "proxy/flow_data.h"

namespace korva::websocket {

// Frames kept per tunnel.
inline constexpr size_t kMaxCapturedFrames = 200;
// Bytes read from a connection at a time.
inline constexpr size_t kReadChunk = 8192;

// The frames one tunnel keeps, shared by its two directions.
class CapturedFrames {
 public:
  // Appends unless kMaxCapturedFrames are kept already.
  void add(WsMessage message);
  std::vector<WsMessage> copy() const;

 private:
  mutable std::mutex mutex_;
  std::vector<WsMessage> messages_;
};

// Frames from `in` (after those already in `buffer`) are written whole to
// `out` and captured under `direction`, each once it has come in whole and
// before it is written, so the captured frames of both directions stand in
// the order they came. Ends at end of input (shutting down `out`'s send
// side) or at the first read, write or frame error (leaving `out` as it
// is).
boost::asio::awaitable<void> relay_direction(AnyStream& in, AnyStream& out,
                                             std::string direction, std::string buffer,
                                             CapturedFrames& captured, const CallbackSlot& log,
                                             const std::string& tag);

}  // namespace korva::websocket
