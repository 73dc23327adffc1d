#include "vexl2auth/AuthzRuleMessage.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(AuthzRuleMessageTest, HoldsOneUdpTagRuleForTheGatewayAndNothingElse) {
  const uint32_t address = inet_addr("192.0.2.1");
  const DriverMessages::AuthzRules message =
      AuthzRuleMessage::Build(address, htons(1234), {0xA1, 0xB2, 0xC3, 0xD4});

  DriverMessages::AuthzRules expected{};
  expected.type = 5;
  expected.count = 1;
  auto& rule = expected.entries[0];
  rule.addressFamily = 2;
  rule.protocol = 17;
  std::memcpy(rule.remoteAddress, &address, 4);
  rule.remotePort = htons(1234);
  rule.tagLength = 6;
  const uint8_t tag[] = {0x82, 0x44, 0xA1, 0xB2, 0xC3, 0xD4};
  std::memcpy(rule.tag, tag, sizeof(tag));
  ASSERT_EQ(sizeof(message), 744u);
  EXPECT_EQ(std::memcmp(&message, &expected, sizeof(message)), 0);
}
