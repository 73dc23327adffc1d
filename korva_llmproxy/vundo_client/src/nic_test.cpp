#include "vundo_client/src/nic.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramRun.h"

namespace korva::vundo_client::nic {
namespace {

// Each test makes its links inside a network namespace of its own.
class NicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; run as root";
    outside_ = RunProgram({"ip", "-o", "link"}).output;
  }
  void TearDown() override {
    if (geteuid() == 0) {
      EXPECT_EQ(RunProgram({"ip", "-o", "link"}).output, outside_);
    }
  }

  static void Veth(const std::string& name, const std::string& peer) {
    ASSERT_TRUE(RunIp("link add " + name + " type veth peer name " + peer));
    ASSERT_TRUE(RunIp("link set " + name + " up"));
    ASSERT_TRUE(RunIp("link set " + peer + " up"));
    // The kernel reports the carrier a moment after the links go up.
    for (const std::string& link : {name, peer}) {
      ASSERT_TRUE(Eventually([&] { return Shows({"ip", "-o", "link", "show", link}, "state UP"); }))
          << link;
    }
  }
  static bool Shows(const std::vector<std::string>& command, const std::string& text) {
    return RunProgram(command).output.find(text) != std::string::npos;
  }
  template <typename T>
  static T Value(const NicResult<T>& result) {
    if (auto* error = std::get_if<NicError>(&result)) {
      ADD_FAILURE() << error->text;
    }
    return std::holds_alternative<T>(result) ? std::get<T>(result) : T{};
  }

  std::string outside_;
};

TEST_F(NicTest, TheActiveAdapterHasTheDefaultRouteElseIsTheFirstUp) {
  ASSERT_TRUE(RunInNetworkNamespace([] {
    Veth("kwifi", "kwifi-p");
    Veth("keth", "keth-p");
    // Loopback is not operationally up; the first veth is (a peer is made
    // first).
    EXPECT_EQ(Value(active_nic()), "kwifi-p");
    ASSERT_TRUE(RunIp("addr add 192.0.2.2/24 dev keth"));
    ASSERT_TRUE(RunIp("route add default via 192.0.2.1 dev keth"));
    EXPECT_EQ(Value(active_nic()), "keth");
    EXPECT_EQ(Value(all_nics()),
              (std::vector<std::string>{"lo", "kwifi-p", "kwifi", "keth-p", "keth"}));
  }));
}

TEST_F(NicTest, NoAdapterUpIsNoActiveAdapter) {
  ASSERT_TRUE(RunInNetworkNamespace([] {
    ASSERT_TRUE(RunIp("link add kdown type veth peer name kdown-p"));
    const auto active = active_nic();
    ASSERT_TRUE(std::holds_alternative<NicError>(active));
    EXPECT_EQ(std::get<NicError>(active).text, "no active NIC found");
  }));
}

TEST_F(NicTest, MtuIsSetAndReadBack) {
  ASSERT_TRUE(RunInNetworkNamespace([] {
    Veth("kmtu", "kmtu-p");
    EXPECT_EQ(Value(set_nic_mtu("kmtu", 2, 1492)), 1500u);
    EXPECT_TRUE(Shows({"ip", "link", "show", "kmtu"}, "mtu 1492 "));
    // The same MTU again: before = after.
    EXPECT_EQ(Value(set_nic_mtu("kmtu", 2, 1492)), 1492u);
    EXPECT_EQ(Value(set_nic_mtu("kmtu", 23, 1400)), 1492u);
    EXPECT_EQ(RunProgram({"cat", "/proc/sys/net/ipv6/conf/kmtu/mtu"}).output, "1400\n");

    const auto missing = set_nic_mtu("nosuch", 2, 1492);
    ASSERT_TRUE(std::holds_alternative<NicError>(missing));
    EXPECT_EQ(std::get<NicError>(missing).text.rfind("SIOCGIFMTU failed for 'nosuch': ", 0), 0u);
    EXPECT_TRUE(std::holds_alternative<NicError>(set_nic_mtu("../all", 23, 1400)));
  }));
}

TEST_F(NicTest, LsoIsSwitchedOffAndOnAndVerified) {
  ASSERT_TRUE(RunInNetworkNamespace([] {
    Veth("klso", "klso-p");
    EXPECT_TRUE(Value(set_nic_lso("klso", 2, false)));
    EXPECT_TRUE(Shows({"ethtool", "-k", "klso"}, "tx-tcp-segmentation: off"));
    EXPECT_FALSE(Value(set_nic_lso("klso", 2, true)));
    EXPECT_TRUE(Shows({"ethtool", "-k", "klso"}, "tx-tcp-segmentation: on"));
    EXPECT_TRUE(Value(set_nic_lso("klso", 23, false)));
    EXPECT_TRUE(Shows({"ethtool", "-k", "klso"}, "tx-tcp6-segmentation: off"));
  }));
}

TEST_F(NicTest, OneRefusingAdapterFailsTheWholeAndTheOthersKeepTheirSettings) {
  ASSERT_TRUE(RunInNetworkNamespace([] {
    // A tap without its program cannot have segmentation offload switched on.
    ASSERT_TRUE(RunIp("tuntap add ktap mode tap"));
    ASSERT_TRUE(RunIp("link add kbr type bridge"));
    ASSERT_TRUE(RunIp("link set kbr up"));
    ASSERT_TRUE(RunProgram({"ethtool", "-K", "kbr", "tso", "off"}).exit_code == 0);
    const auto applied = apply_nic_settings(true, 1492);
    ASSERT_TRUE(std::holds_alternative<NicError>(applied));
    EXPECT_EQ(std::get<NicError>(applied).text,
              "failed to apply settings to 1 of 3 NIC(s): ktap: Failed to change LSO to true, "
              "current LSO is false");
    for (const char* link : {"lo", "kbr"}) {
      EXPECT_TRUE(Shows({"ip", "link", "show", link}, "mtu 1492 ")) << link;
      EXPECT_TRUE(Shows({"ethtool", "-k", link}, "tx-tcp-segmentation: on")) << link;
    }
  }));
}

TEST_F(NicTest, TheActiveAdapterGetsTheSettings) {
  ASSERT_TRUE(RunInNetworkNamespace([] {
    Veth("kact", "kact-p");
    const NicSettingsResult result = Value(apply_active_nic_settings(false, 1492));
    EXPECT_EQ(result.name, "kact-p");
    EXPECT_EQ(result.mtu, 1492u);
    EXPECT_EQ(result.mtu_before, 1500u);
    EXPECT_FALSE(result.lso);
    EXPECT_TRUE(result.lso_before);
  }));
}

}  // namespace
}  // namespace korva::vundo_client::nic
