// Who is at the other end of an IPC stream, as the server learnt it when
// the stream connected.
#pragma once

#include <cstdint>
#include <optional>

namespace korva {

struct IpcPeer {
  // The user that made the peer's socket; none when it could not be learnt.
  std::optional<uint32_t> uid;
  // The process that holds the peer's socket; none when it could not be
  // learnt or several processes hold it.
  std::optional<uint32_t> pid;
};

}  // namespace korva
