#include "vexl2auth/AuthExchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

#include "platform/ScopedFd.h"
#include "vexl2auth/DefaultGateway.h"
#include "vexl2auth/RequestIdCounter.h"

namespace AuthExchange {
namespace {

constexpr int kReplyTimeoutMs = 5000;

void PutU32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
void PutU16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }

int32_t ReadReply(int fd, const sockaddr_in& server, const uint8_t (&request)[8]) {
  const timeval timeout{kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) return -6;
  uint8_t reply[12];
  sockaddr_in from{};
  socklen_t from_length = sizeof(from);
  // MSG_TRUNC reports a datagram's real length, so a longer reply is seen
  // as such rather than cut to 12 bytes and accepted.
  const ssize_t length = recvfrom(fd, reply, sizeof(reply), MSG_TRUNC,
                                  reinterpret_cast<sockaddr*>(&from), &from_length);
  if (length < 0 || length > static_cast<ssize_t>(sizeof(reply))) return -6;
  if (length != static_cast<ssize_t>(sizeof(reply))) return -7;
  if (from.sin_family != AF_INET || from.sin_addr.s_addr != server.sin_addr.s_addr ||
      from.sin_port != server.sin_port || std::memcmp(reply, request, 4) != 0) {
    return -8;
  }
  if (std::memcmp(reply + 4, request + 4, 4) != 0) return -9;
  uint32_t result = 0;
  std::memcpy(&result, reply + 8, 4);
  const int32_t value = static_cast<int32_t>(ntohl(result));
  return value < 0 ? -10 : value;
}

}  // namespace

int32_t Request(uint16_t local_port, uint32_t server_address, uint16_t server_port,
                uint16_t value1, uint16_t value2) {
  if (server_address == 0) server_address = DefaultGateway::Find();
  if (server_address == 0) return -1;

  ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (fd.get() < 0) return -3;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = local_port;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return -4;

  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = server_address;
  server.sin_port = server_port;
  uint8_t request[8];
  PutU32(request, htonl(RequestIdCounter::Next(RequestIdCounter::Global())));
  PutU16(request + 4, htons(value1));
  PutU16(request + 6, htons(value2));
  if (sendto(fd.get(), request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&server),
             sizeof(server)) != static_cast<ssize_t>(sizeof(request))) {
    return -5;
  }
  return ReadReply(fd.get(), server, request);
}

}  // namespace AuthExchange
