// The two directions of a WebSocket tunnel: bytes go on as they arrive
// (only an incomplete frame header is held back), frame boundaries are
// followed to keep a copy of the first 200 frames for the dashboard, and a
// protocol error (a frame over the size limit) ends the tunnel: the side
// that sent it gets a close frame with code 1002 where that can be
// written between frames, and both connections are shut down.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "korva/callback_slot.h"
#include "proxy/any_stream.h"
#include "proxy/flow_data.h"
#include "proxy/websocket/frame_scanner.h"
#include "proxy/websocket/tunnel_memory.h"

namespace korva::websocket {

// Frames kept per tunnel.
inline constexpr size_t kMaxCapturedFrames = 200;
// Bytes read from a connection at a time.
inline constexpr size_t kReadChunk = 8192;
// What one direction holds at most: its read and write buffers, a frame
// header and the start of a payload for the preview.
inline constexpr size_t kDirectionBytes = 2 * kReadChunk + 14 + kPreviewBytes;

// What one kept frame may hold.
inline constexpr size_t kCapturedFrameBytes = sizeof(WsMessage) + kPreviewBytes + 64;

// The frames one tunnel keeps, in the order they began, shared by its two
// directions; each grows the tunnel's share of TunnelMemory by
// kCapturedFrameBytes and is not kept when it cannot.
class CapturedFrames {
 public:
  explicit CapturedFrames(TunnelMemory::Share& memory) : memory_(memory) {}
  // A frame has begun: its place, unless kMaxCapturedFrames are kept
  // already or memory is short.
  std::optional<size_t> begin(std::string direction, std::string opcode);
  void set_payload(size_t place, std::string payload);
  std::vector<WsMessage> copy() const;

 private:
  mutable std::mutex mutex_;
  TunnelMemory::Share& memory_;
  std::vector<WsMessage> messages_;
};

// One direction: what it reads from and writes to, and where it stands.
struct RelayDirection {
  std::string name;
  AnyStream& in;
  AnyStream& out;
  // True when `in` is the client (its frames are masked).
  bool from_client = false;
  FrameScanner scanner{kMaxFrameSize};
  bool writing = false;
  // Where the frame under way is kept, if it is.
  std::optional<size_t> captured = std::nullopt;
};

// What both directions see: the kept frames and whether the tunnel ended
// on a protocol error (no direction writes again).
struct RelayShared {
  CapturedFrames& captured;
  const CallbackSlot& log;
  std::string tag;
  bool failed = false;
};

// Relays `self` (after the bytes already in `buffer`) until its end of
// input (shutting down `out`'s send side), a read or write error, or a
// protocol error (ending the tunnel). Each frame is captured once its
// header has come and before it is written, so the captured frames of
// both directions stand in the order they began. Both directions run on
// one executor.
boost::asio::awaitable<void> relay_direction(RelayDirection& self, RelayDirection& other,
                                             RelayShared& shared, std::string buffer);

// The close frame with code 1002 (protocol error), masked for an upstream.
std::string protocol_error_close(bool to_upstream);

}  // namespace korva::websocket
