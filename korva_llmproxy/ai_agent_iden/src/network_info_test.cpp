#include "ai_agent_iden/src/network_info.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/NetworkNamespace.h"

namespace korva::ai_agent_iden::network_info {
namespace {

template <typename T>
T Value(const IdentityResult<T>& result) {
  if (auto* error = std::get_if<IdentityError>(&result)) {
    ADD_FAILURE() << error->display();
    return T{};
  }
  return std::get<T>(result);
}

// Each test makes its links inside a network namespace of its own.
class NetworkInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; run as root";
  }
  static void Veth(const std::string& name, const std::string& mac) {
    ASSERT_TRUE(RunIp("link add " + name + " address " + mac + " type veth peer name " + name +
                      "-p address 02:00:00:00:00:99"));
    ASSERT_TRUE(RunIp("link set " + name + " up"));
  }
};

TEST(NetworkInfoFormatTest, MacTextIsUpperCaseWithDashes) {
  EXPECT_EQ(format_mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(format_mac({0xab, 0xcd, 0xef, 0, 0, 1}), "AB-CD-EF-00-00-01");
}

TEST_F(NetworkInfoTest, TheDefaultRoutesLinkGivesAddressAndMac) {
  ASSERT_TRUE(RunInNetworkNamespace([] {
    Veth("kin0", "00:1a:2b:3c:4d:5e");
    ASSERT_TRUE(RunIp("addr add 192.0.2.10/24 dev kin0"));
    ASSERT_TRUE(RunIp("route add default via 192.0.2.1 dev kin0"));
    const NetworkInfo info = Value(get_network_info());
    EXPECT_EQ(info.local_ip, "192.0.2.10");
    EXPECT_EQ(info.mac_address, "00-1A-2B-3C-4D-5E");
  }));
}

TEST_F(NetworkInfoTest, NoDefaultRouteIsALocalIpError) {
  ASSERT_TRUE(RunInNetworkNamespace([] {
    Veth("kin0", "00:1a:2b:3c:4d:5e");
    ASSERT_TRUE(RunIp("addr add 192.0.2.10/24 dev kin0"));
    for (const auto& result : {local_ip(), mac_for_local_ip()}) {
      ASSERT_TRUE(std::holds_alternative<IdentityError>(result));
      EXPECT_EQ(std::get<IdentityError>(result).kind, IdentityError::Kind::kLocalIp);
    }
  }));
}

TEST_F(NetworkInfoTest, TwoLinksHoldingTheAddressGiveTheFirst) {
  ASSERT_TRUE(RunInNetworkNamespace([] {
    Veth("kin1", "02:00:00:00:00:01");
    Veth("kin2", "02:00:00:00:00:02");
    ASSERT_TRUE(RunIp("addr add 192.0.2.10/24 dev kin2"));
    ASSERT_TRUE(RunIp("addr add 192.0.2.10/32 dev kin1"));
    ASSERT_TRUE(RunIp("route add default via 192.0.2.1 dev kin2"));
    EXPECT_EQ(Value(mac_for_local_ip()), "02-00-00-00-00-01");
  }));
}

TEST_F(NetworkInfoTest, AnAdapterWithoutHardwareAddressGivesZeros) {
  ASSERT_TRUE(RunInNetworkNamespace([] {
    Veth("kin3", "02:00:00:00:00:03");
    ASSERT_TRUE(RunIp("addr add 192.0.2.10/24 dev kin3"));
    ASSERT_TRUE(RunIp("addr add 198.51.100.7/32 dev lo"));
    ASSERT_TRUE(RunIp("route add default via 192.0.2.1 dev kin3 src 198.51.100.7"));
    EXPECT_EQ(Value(local_ip()), "198.51.100.7");
    EXPECT_EQ(Value(mac_for_local_ip()), "00-00-00-00-00-00");
  }));
}

TEST_F(NetworkInfoTest, WithoutAHardwareAdapterForTheAddressANamedAdaptersMacIsTaken) {
  ASSERT_TRUE(RunInNetworkNamespace([] {
    Veth("kin3", "02:00:00:00:00:03");
    Veth("kin4", "02:00:00:00:00:04");
    ASSERT_TRUE(RunIp("addr flush dev lo"));
    // The local address is listed under its label, which no hardware
    // address belongs to; kin4 is named in the list.
    ASSERT_TRUE(RunIp("addr add 192.0.2.10/24 dev kin3 label kin3:1"));
    ASSERT_TRUE(RunIp("addr add 203.0.113.4/24 dev kin4"));
    ASSERT_TRUE(RunIp("route add default via 192.0.2.1 dev kin3 src 192.0.2.10"));
    EXPECT_EQ(Value(mac_for_local_ip()), "02-00-00-00-00-04");

    std::set<std::string> seen = {"02-00-00-00-00-03"};
    EXPECT_EQ(Value(mac_for_interface("kin3", &seen)), std::nullopt);
    EXPECT_EQ(Value(mac_for_interface("nosuch", &seen)), std::nullopt);
    EXPECT_EQ(Value(mac_for_interface("kin4", &seen)), "02-00-00-00-00-04");
    EXPECT_EQ(seen.size(), 2u);
  }));
}

}  // namespace
}  // namespace korva::ai_agent_iden::network_info
