#include "wfp_sdk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/LastError.h"
#include "support/FakeRedirectDevice.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva::dns {
namespace {

class WfpSdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the device admits root clients only";
  }
  void TearDown() override { WfpDriverDisconnect(); }

  TempDir root_;
  ScopedRuntimeFolders folders_{root_.path()};
};

std::vector<uint8_t> Zeros(size_t count) { return std::vector<uint8_t>(count, 0); }

TEST_F(WfpSdkTest, AnIpv4EnableSendsTheOneEntryTable) {
  FakeRedirectDevice device;
  ASSERT_TRUE(device.ok());
  LogCapture log;
  ASSERT_TRUE(SendDnsRedirectControl(true, 4, "127.0.0.1", 5353));
  ASSERT_EQ(device.calls().size(), 1u);
  const FakeRedirectDevice::Call call = device.calls()[0];
  EXPECT_EQ(call.code, 0x9C40E060u);
  std::vector<uint8_t> expected = Zeros(1544);
  expected[0] = 1;  // v4Count, little-endian
  const uint8_t entry[12] = {0, 0, 0, 0, 0x00, 0x35, 0x7F, 0, 0, 1, 0x14, 0xE9};
  std::copy(entry, entry + 12, expected.begin() + 8);
  EXPECT_EQ(call.input, expected);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "WfpDriverConnect: driver connected successfully"));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "SendDnsRedirectArray: success, v4Count=1, v6Count=0"));
  EXPECT_TRUE(WfpDriverIsConnected());
}

TEST_F(WfpSdkTest, AnIpv6EnableSendsTheOneEntryTable) {
  FakeRedirectDevice device;
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(SendDnsRedirectControl(true, 6, "::1", 5353));
  ASSERT_EQ(device.calls().size(), 1u);
  std::vector<uint8_t> expected = Zeros(1544);
  expected[4] = 1;  // v6Count
  expected[392 + 16] = 0x00;
  expected[392 + 17] = 0x35;
  expected[392 + 18 + 15] = 0x01;
  expected[392 + 34] = 0x14;
  expected[392 + 35] = 0xE9;
  EXPECT_EQ(device.calls()[0].input, expected);
}

TEST_F(WfpSdkTest, ADisableSendsTheEmptyTableAndDisconnects) {
  FakeRedirectDevice device;
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(WfpDriverConnect());
  LogCapture log;
  EXPECT_TRUE(SendDnsRedirectControl(false, 4, nullptr, 0));
  ASSERT_EQ(device.calls().size(), 1u);
  EXPECT_EQ(device.calls()[0].input, Zeros(1544));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "SendDnsRedirectArray: success, v4Count=0, v6Count=0"));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "WfpDriverDisconnect: driver disconnected"));
  EXPECT_FALSE(WfpDriverIsConnected());
}

TEST_F(WfpSdkTest, ASendBeforeConnectReachesNoDevice) {
  FakeRedirectDevice device;
  ASSERT_TRUE(device.ok());
  LogCapture log;
  DnsRedirectArray table{};
  EXPECT_FALSE(SendDnsRedirectArray(&table));
  EXPECT_FALSE(SendDnsRedirectArray(nullptr));
  WfpDriverDisconnect();
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "SendDnsRedirectArray: driver not connected"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "SendDnsRedirectArray: redirectArray is null"));
  EXPECT_EQ(log.lines().size(), 2u) << log.Dump();
  EXPECT_TRUE(device.calls().empty());
}

TEST_F(WfpSdkTest, AMissingDeviceGivesError2) {
  LogCapture log;
  EXPECT_FALSE(WfpDriverConnect());
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "WfpDriverConnect: CreateFile failed, err=2"));
  EXPECT_FALSE(SendDnsRedirectControl(true, 4, "127.0.0.1", 5353));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "SendDnsRedirectControl: WfpDriverConnect failed"));
}

TEST_F(WfpSdkTest, ASecondConnectKeepsOneConnection) {
  FakeRedirectDevice device;
  ASSERT_TRUE(device.ok());
  LogCapture log;
  ASSERT_TRUE(WfpDriverConnect());
  ASSERT_TRUE(WfpDriverConnect());
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "WfpDriverConnect: already connected"));
  ASSERT_TRUE(SendDnsRedirectControl(true, 4, "127.0.0.1", 5353));
  EXPECT_EQ(device.admitted(), 1u);
}

TEST_F(WfpSdkTest, ADeviceErrorIsReportedWithItsCode) {
  FakeRedirectDevice device;
  ASSERT_TRUE(device.ok());
  device.Answer(ERROR_GEN_FAILURE);
  LogCapture log;
  EXPECT_FALSE(SendDnsRedirectControl(true, 4, "127.0.0.1", 5353));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "SendDnsRedirectArray: DeviceIoControl failed, err=31"));
}

TEST_F(WfpSdkTest, AListenIpThatDoesNotConvertSendsNothing) {
  FakeRedirectDevice device;
  ASSERT_TRUE(device.ok());
  LogCapture log;
  EXPECT_FALSE(SendDnsRedirectControl(true, 4, "127.0.0.256", 5353));
  EXPECT_FALSE(SendDnsRedirectControl(true, 4, "::1", 5353));
  EXPECT_FALSE(SendDnsRedirectControl(true, 6, "127.0.0.1", 5353));
  EXPECT_FALSE(SendDnsRedirectControl(true, 4, nullptr, 5353));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "SendDnsRedirectControl: listenIp '127.0.0.256' is not an "
                                       "IPv4 address, nothing sent"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "SendDnsRedirectControl: listenIp '127.0.0.1' is not an "
                                       "IPv6 address, nothing sent"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "SendDnsRedirectControl: enable with null listenIp"));
  EXPECT_TRUE(device.calls().empty());
  EXPECT_TRUE(WfpDriverIsConnected());  // the device stays open
}

}  // namespace
}  // namespace korva::dns
