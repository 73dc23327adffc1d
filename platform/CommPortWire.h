// What the two halves of the communication-port stand-in (CommPort, the
// client, and CommPortServer) say to each other. Internal to them: users
// see only the message and reply bytes of their own protocol.
//
// A port is an AF_UNIX SOCK_SEQPACKET socket <run>/ports/<name> (folder
// 0700, socket 0600). After accepting, the server writes one 32-bit word:
// 0 when it takes the client, else the Windows error that refuses it. Then
// every datagram is a Frame followed by its body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace comm_port_wire {

enum class Kind : uint32_t {
  kSend = 1,        // client -> server: a message; `length` = output capacity
  kSendResult = 2,  // server -> client: `status`, the output bytes follow
  kMessage = 3,     // server -> client: `length` = the reply length awaited
  kReply = 4,       // client -> server: `status`, the reply bytes follow
};

struct Frame {
  Kind kind;
  int32_t status;
  uint32_t length;
  uint32_t reserved;
  uint64_t id;  // the send's id (kSend, kSendResult) or the message id
};
static_assert(sizeof(Frame) == 24);

// Windows errors of the connect answer.
constexpr uint32_t kAccepted = 0;
constexpr uint32_t kRefusedNotRoot = 5;         // ERROR_ACCESS_DENIED
constexpr uint32_t kRefusedBusy = 1236;         // ERROR_CONNECTION_ABORTED

// The largest message body either side takes whole; a longer datagram is
// received cut to this size and keeps its real length.
constexpr uint32_t kMaxBody = 64 * 1024;

// The socket path of a port name such as "\{62d97d19-...}": the leading
// backslash dropped, letters folded to lower case (port names are
// case-insensitive). Nullopt for a name that is not a plain word of
// letters, digits, braces and dashes.
std::optional<std::string> SocketPath(std::u16string_view port_name);
// <run>/ports, the folder of every port.
std::string PortsFolder();

}  // namespace comm_port_wire
