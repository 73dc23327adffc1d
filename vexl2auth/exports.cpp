// The library's four entry points, the only symbols it exports.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/CommPort.h"
#include "vexl2auth/AuthExchange.h"
#include "vexl2auth/AuthzRuleMessage.h"
#include "vexl2auth/DefaultGateway.h"
#include "vexl2auth/RequestIdCounter.h"

namespace {

constexpr char16_t kSystemPort[] = u"\\{62d97d19-86df-4b32-b235-29c17df4545c}";

void PrintLine(const char* format, HRESULT code) {
  std::printf(format, static_cast<unsigned long>(static_cast<uint32_t>(code)));
  std::fflush(stdout);
}

}  // namespace

#define VEXL2AUTH_EXPORT extern "C" __attribute__((visibility("default")))

VEXL2AUTH_EXPORT int32_t auth_request(uint16_t localPort, uint32_t serverAddress,
                                      uint16_t serverPort, uint16_t value1, uint16_t value2) {
  try {
    return AuthExchange::Request(localPort, serverAddress, serverPort, value1, value2);
  } catch (...) {
    return -6;
  }
}

VEXL2AUTH_EXPORT int32_t auth_vundo_init(uint32_t address, uint16_t port) {
  try {
    const DriverMessages::AuthzRules message =
        AuthzRuleMessage::Build(address, port, TagContent::Read());
    std::unique_ptr<CommPort> system_port;
    const HRESULT connected = CommPort::Connect(kSystemPort, &system_port);
    if (connected != S_OK) {
      PrintLine("Failed to connect: 0x%lx\n", connected);
      return -7;
    }
    uint32_t returned = 0;
    const HRESULT sent =
        system_port->SendMessage(&message, sizeof(message), nullptr, 0, &returned);
    system_port.reset();
    if (sent != S_OK) {
      PrintLine("Failed to send rules: 0x%lx\n", sent);
      return -8;
    }
    std::printf("AuthzRules sent successfully\n");
    std::fflush(stdout);
    return 0;
  } catch (...) {
    return -8;
  }
}

VEXL2AUTH_EXPORT uint32_t get_default_gateway() {
  try {
    return DefaultGateway::Find();
  } catch (...) {
    return 0;
  }
}

VEXL2AUTH_EXPORT uint32_t get_next_request_id() {
  return htonl(RequestIdCounter::Next(RequestIdCounter::Global()));
}
