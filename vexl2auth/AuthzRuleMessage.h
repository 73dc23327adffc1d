// The system-port message that leaves one authorisation rule in the
// driver: tag this library's UDP traffic to the gateway.
#pragma once

#include <cstdint>

#include "vexl2auth/TagContent.h"
#include "vundoFlt/DriverMessages.h"

namespace AuthzRuleMessage {

// `address` and `port` in network order. The tag is the EtherType 0x8244
// followed by `content`.
DriverMessages::AuthzRules Build(uint32_t address, uint16_t port, const TagContent::Bytes& content);

}  // namespace AuthzRuleMessage
