#include "vundoFlt/Comm.h"

#include <time.h>

#include "platform/CommPortWire.h"
#include "vundoFlt/DriverTrace.h"
#include "vundoFlt/KernelMirror.h"

namespace Comm {

CommPortContext g_systemPort;
CommPortContext g_processPort;

namespace {
std::atomic<uint64_t> g_nextClientHandle{0};
}  // namespace

NTSTATUS Init(CommPortContext* context, const char16_t* portName, MessageCallback callback) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("Comm", "Init", &status);
  CommPortServer::Routines routines;
  routines.connect = [context](uint32_t pid) { ConnectNotify(context, pid); };
  routines.disconnect = [context] { DisconnectNotify(context); };
  routines.message = [context, callback](const uint8_t* input, uint32_t inputLength,
                                         uint8_t* output, uint32_t outputLength,
                                         uint32_t* returned) {
    return callback(context, input, inputLength, output, outputLength, returned);
  };
  std::shared_ptr<CommPortServer> server =
      CommPortServer::Create(portName, std::move(routines), &status);
  {
    std::lock_guard<std::mutex> lock(context->serverLock);
    context->serverPort = server;
  }
  DriverTrace::Event("Comm", "Init",
                     {TraceProvider::Hex64("serverPort", DriverTrace::Ptr(server.get())),
                      TraceProvider::WideText("objectName", portName)});
  return status;
}

void ConnectNotify(CommPortContext* context, uint32_t clientPid) {
  const uint64_t handle = ++g_nextClientHandle;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  context->clientSince = static_cast<uint64_t>(now.tv_sec) * 1000000000ull +
                         static_cast<uint64_t>(now.tv_nsec);
  context->clientPid = clientPid;
  context->clientPort = handle;
  if (context == &g_processPort) KernelMirror::ClientPid(clientPid);
  DriverTrace::Event("Comm", "ConnectNotify",
                     {TraceProvider::Hex64("clientPort", handle),
                      TraceProvider::Unsigned("clientPid", clientPid),
                      TraceProvider::Hex64("serverPortCookie", DriverTrace::Ptr(context))});
}

void DisconnectNotify(CommPortContext* connectionCookie) {
  if (connectionCookie != nullptr) {
    connectionCookie->clientPort = 0;
    connectionCookie->clientPid = 0;
    if (connectionCookie == &g_processPort) KernelMirror::ClientPid(0);
  }
  DriverTrace::Event("Comm", "DisconnectNotify",
                     {TraceProvider::Hex64("connectionCookie", DriverTrace::Ptr(connectionCookie))});
}

NTSTATUS SendMessage(const void* buffer, uint32_t length, void* replyBuffer,
                     uint32_t* replyLength, const int64_t* timeout) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("Comm", "SendMessage", &status);
  const uint64_t clientPort = g_processPort.clientPort;
  std::shared_ptr<CommPortServer> server;
  {
    std::lock_guard<std::mutex> lock(g_processPort.serverLock);
    server = g_processPort.serverPort;
  }
  if (clientPort == 0 || server == nullptr) {
    status = STATUS_INVALID_PORT_HANDLE;
    return status;
  }
  status = server->SendMessage(buffer, length, replyBuffer, replyLength, timeout);
  DriverTrace::Event(
      "Comm", "SendMessage",
      {TraceProvider::Hex64("clientPort", clientPort),
       TraceProvider::Hex64("senderBuffer", DriverTrace::Ptr(buffer)),
       TraceProvider::Unsigned("senderBufferLength", length),
       TraceProvider::Hex64("replyBuffer", DriverTrace::Ptr(replyBuffer)),
       TraceProvider::Unsigned("replyLength", replyLength ? *replyLength : 0),
       TraceProvider::Signed("timeout", timeout ? *timeout : 0)},
      DriverTrace::kLevelVerbose);
  return status;
}

void Close(CommPortContext* context) {
  std::shared_ptr<CommPortServer> server;
  {
    std::lock_guard<std::mutex> lock(context->serverLock);
    server.swap(context->serverPort);
  }
  if (server) server->Close();
  context->clientPort = 0;
  context->clientPid = 0;
}

}  // namespace Comm
