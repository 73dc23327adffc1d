#include "vexl2auth/AuthzRuleMessage.h"

#include <cstring>

namespace AuthzRuleMessage {

DriverMessages::AuthzRules Build(uint32_t address, uint16_t port,
                                 const TagContent::Bytes& content) {
  DriverMessages::AuthzRules message{};
  message.type = DriverMessages::kAuthzRules;
  message.count = 1;
  DriverMessages::TagRule& rule = message.entries[0];
  rule.addressFamily = 2;  // IPv4
  rule.protocol = 17;      // UDP
  std::memcpy(rule.remoteAddress, &address, 4);
  rule.remotePort = port;
  rule.tagLength = 6;
  rule.tag[0] = 0x82;
  rule.tag[1] = 0x44;
  std::memcpy(rule.tag + 2, content.data(), content.size());
  return message;
}

}  // namespace AuthzRuleMessage
