// The port machinery shared by the system port and the process port:
// each port's context, its creation, the connect and disconnect routines,
// and sending to the process port's client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/CommPortServer.h"
#include "platform/NtStatus.h"

struct CommPortContext {
  // Null while the port is closed. Senders hold their own reference, so a
  // port closing under a waiting sender goes once that sender has its
  // answer (STATUS_PORT_DISCONNECTED).
  std::shared_ptr<CommPortServer> serverPort;
  std::mutex serverLock;  // guards the serverPort pointer
  std::atomic<uint64_t> clientPort{0};         // non-zero while a client is connected
  std::atomic<uint32_t> clientPid{0};
  // When the client connected (CLOCK_MONOTONIC, ns): a fork reported later
  // but made before it is no child of the client's.
  std::atomic<uint64_t> clientSince{0};
};

namespace Comm {

// A port's message routine: `input` is the driver's own copy of the
// message, holding min(inputLength, comm_port_wire::kMaxBody) bytes.
using MessageCallback = NTSTATUS (*)(CommPortContext* portCookie, const uint8_t* input,
                                     uint32_t inputLength, uint8_t* output,
                                     uint32_t outputLength, uint32_t* returnOutputLength);

extern CommPortContext g_systemPort;
extern CommPortContext g_processPort;

constexpr char16_t kSystemPortName[] = u"\\{62d97d19-86df-4b32-b235-29c17df4545c}";
constexpr char16_t kProcessPortName[] = u"\\{4c200106-39c1-4b78-8a68-6258dfa10ce7}";

NTSTATUS Init(CommPortContext* context, const char16_t* portName, MessageCallback callback);
void ConnectNotify(CommPortContext* context, uint32_t clientPid);
void DisconnectNotify(CommPortContext* connectionCookie);
// Sends to the process port's client; see CommPortServer::SendMessage.
// STATUS_INVALID_PORT_HANDLE at once while no client is connected.
NTSTATUS SendMessage(const void* buffer, uint32_t length, void* replyBuffer,
                     uint32_t* replyLength, const int64_t* timeout);
// Closes the port's client (when one is connected), then the port.
void Close(CommPortContext* context);

}  // namespace Comm
