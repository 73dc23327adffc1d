// The library through its four C entry points, with the driver's system
// port served by the test.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "platform/CommPort.h"
#include "tests/support/FakeDriverPort.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "vundoFlt/DriverMessages.h"

extern "C" {
int32_t auth_vundo_init(uint32_t address, uint16_t port);
uint32_t get_next_request_id();
}

namespace {

constexpr char16_t kSystemPort[] = u"\\{62d97d19-86df-4b32-b235-29c17df4545c}";

class Vexl2AuthExportsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the system port admits root clients only";
  }
  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
};

}  // namespace

TEST(Vexl2AuthExportsTestNoPort, ExportsOnlyTheFourEntryPoints) {
  void* self = dlopen(nullptr, RTLD_NOW);
  for (const char* name : {"auth_request", "auth_vundo_init", "get_default_gateway",
                           "get_next_request_id"}) {
    EXPECT_NE(dlsym(self, name), nullptr) << name;
  }
  EXPECT_EQ(dlsym(self, "_ZN16RequestIdCounter6GlobalEv"), nullptr);
  dlclose(self);
}

TEST(Vexl2AuthExportsTestNoPort, RequestIdsAreInNetworkOrder) {
  const uint32_t first = ntohl(get_next_request_id());
  EXPECT_EQ(ntohl(get_next_request_id()), first + 1);
}

TEST_F(Vexl2AuthExportsTest, SendsTheRuleAndReportsSuccess) {
  FakeDriverPort driver(kSystemPort);
  ASSERT_TRUE(driver.serving());
  testing::internal::CaptureStdout();
  EXPECT_EQ(auth_vundo_init(inet_addr("192.0.2.1"), htons(1234)), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AuthzRules sent successfully\n");
  const auto messages = driver.messages();
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(messages[0].size(), sizeof(DriverMessages::AuthzRules));
  DriverMessages::AuthzRules rules;
  std::memcpy(&rules, messages[0].data(), sizeof(rules));
  EXPECT_EQ(rules.type, 5u);
  EXPECT_EQ(rules.count, 1);
  EXPECT_EQ(rules.entries[0].remotePort, htons(1234));
  const uint8_t tag[] = {0x82, 0x44, 0x00, 0x02, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(rules.entries[0].tag, tag, sizeof(tag)), 0);
}

TEST_F(Vexl2AuthExportsTest, ConnectFailuresAreMinusSevenWithTheirCode) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(auth_vundo_init(inet_addr("192.0.2.1"), htons(1234)), -7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to connect: 0x80070002\n");

  FakeDriverPort driver(kSystemPort);
  ASSERT_TRUE(driver.serving());
  std::unique_ptr<CommPort> holder;
  ASSERT_EQ(CommPort::Connect(kSystemPort, &holder), S_OK);
  testing::internal::CaptureStdout();
  EXPECT_EQ(auth_vundo_init(inet_addr("192.0.2.1"), htons(1234)), -7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to connect: 0x800704d4\n");
  EXPECT_TRUE(driver.messages().empty());
}

TEST_F(Vexl2AuthExportsTest, ARefusedRuleIsMinusEight) {
  FakeDriverPort driver(kSystemPort);
  ASSERT_TRUE(driver.serving());
  driver.AnswerWith([](const std::vector<uint8_t>&) {
    return FakeDriverPort::Answer{STATUS_INVALID_PARAMETER, {}};
  });
  testing::internal::CaptureStdout();
  EXPECT_EQ(auth_vundo_init(inet_addr("192.0.2.1"), htons(1234)), -8);
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Failed to send rules: 0x", 0), 0u);
}
