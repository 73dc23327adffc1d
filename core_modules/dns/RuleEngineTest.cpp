#include "rule_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rule_test_support.h"
#include "support/LogCapture.h"

namespace korva::dns {
namespace {

const DnsTarget kToVnic = {kVnic, kFamilyIpv4};

void SetBase(RuleEngine& engine) {
  WhitelistConfig base = BaseConfig();
  engine.SetWhitelist(base.staticDomains, base.dynamicDomains, base.vnicDnsIp,
                      base.physicalDnsIp);
}

TEST(RuleEngineTest, BothListsEmptyKeepTheWhitelistAndItsAddresses) {
  RuleEngine engine;
  engine.Activate();
  SetBase(engine);
  LogCapture log;
  engine.SetWhitelist({}, {}, "10.9.9.9", "192.168.9.9");
  ASSERT_EQ(log.lines().size(), 1u) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN,
                      "SetWhitelist: both static and dynamic domains are empty, keep existing "
                      "whitelist config (L1 fault tolerance)"));
  EXPECT_EQ(engine.Evaluate("app.corp.lan", kToVnic), Verdict(FORWARD_VNIC, kVnic, kShadow));
  EXPECT_EQ(engine.Evaluate("example.com", kToVnic), Verdict(FORWARD_PHYSICAL, kPhysical));
  std::vector<StaticDomainEntry> stored;
  std::vector<std::string> dynamic;
  engine.GetWhitelist(stored, dynamic);
  EXPECT_EQ(stored, BaseConfig().staticDomains);
  EXPECT_EQ(dynamic, BaseConfig().dynamicDomains);
}

TEST(RuleEngineTest, EmptyStaticListKeepsTheStaticTable) {
  RuleEngine engine;
  engine.Activate();
  SetBase(engine);
  LogCapture log;
  engine.SetWhitelist({}, {"*.other.lan"}, kVnic, "");
  EXPECT_EQ(log.lines().size(), 2u) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                      "SetWhitelist: static=0, dynamic=1, vnicDnsIp=10.0.0.53, physicalDnsIp="));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "  dynamic: domain=*.other.lan"));
  EXPECT_EQ(engine.Evaluate("app.corp.lan", kToVnic), Verdict(FORWARD_VNIC, kVnic, kShadow));
  EXPECT_EQ(engine.Evaluate("x.other.lan", kToVnic), Verdict(FORWARD_VNIC, kVnic));
  EXPECT_EQ(engine.Evaluate("x.corp.lan", kToVnic), Verdict(FORWARD_PHYSICAL, kPhysical));
}

TEST(RuleEngineTest, SetWhitelistLogsEveryEntryInOrder) {
  RuleEngine engine;
  engine.Activate();
  LogCapture log;
  engine.SetWhitelist({{"a.lan", "198.18.0.1"}, {"", ""}}, {"*.b.lan", ""}, kVnic, kPhysical);
  std::vector<std::string> messages;
  for (const LogCapture::Line& line : log.lines()) {
    if (line.level == KORVA_LOG_INFO) messages.push_back(line.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "SetWhitelist: static=2, dynamic=2, vnicDnsIp=10.0.0.53, "
                          "physicalDnsIp=192.168.1.1",
                          "  static: domain=a.lan, shadow_ip=198.18.0.1",
                          "  static: domain=, shadow_ip=", "  dynamic: domain=*.b.lan",
                          "  dynamic: domain="}));
}

TEST(RuleEngineTest, SetWhitelistWhileInactiveOnlyStoresTheLists) {
  RuleEngine engine;
  LogCapture log;
  SetBase(engine);
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "SetWhitelist: m_modeHandler is null, engine not initialized"));
  std::vector<StaticDomainEntry> stored;
  std::vector<std::string> dynamic;
  engine.GetWhitelist(stored, dynamic);
  EXPECT_EQ(stored, BaseConfig().staticDomains);
  engine.Activate();
  EXPECT_EQ(engine.Evaluate("app.corp.lan", kToVnic), Verdict(FORWARD_PHYSICAL, kVnic));
}

TEST(RuleEngineTest, InactiveEngineForwardsToTheAddressedServerAsFamily2) {
  RuleEngine engine;
  LogCapture log;
  EXPECT_EQ(engine.Evaluate("app.corp.lan", {"2001:db8::53", kFamilyIpv6}),
            Verdict(FORWARD_PHYSICAL, "2001:db8::53", "", kFamilyIpv4));
  EXPECT_TRUE(log.lines().empty());
}

TEST(RuleEngineTest, SetModeOneIsIgnoredWithAWarning) {
  RuleEngine engine;
  engine.Activate();
  SetBase(engine);
  LogCapture log;
  engine.SetMode(static_cast<RuleMode>(1), {{{"new.lan", "198.18.0.9"}}, {}, "", ""});
  EXPECT_TRUE(
      log.Has(KORVA_LOG_WARN, "SetMode: unsupported mode=1, only WHITELIST is supported, ignored"));
  EXPECT_EQ(engine.Evaluate("new.lan", kToVnic), Verdict(FORWARD_PHYSICAL, kPhysical));
  EXPECT_EQ(engine.Evaluate("app.corp.lan", kToVnic), Verdict(FORWARD_VNIC, kVnic, kShadow));
}

TEST(RuleEngineTest, SetModeWhitelistConfiguresTheHandlerDirectly) {
  RuleEngine engine;
  engine.SetMode(WHITELIST, BaseConfig());  // inactive: nothing
  engine.Activate();
  EXPECT_EQ(engine.Evaluate("app.corp.lan", kToVnic), Verdict(FORWARD_PHYSICAL, kVnic));
  LogCapture log;
  engine.SetMode(WHITELIST, BaseConfig());
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
  EXPECT_EQ(engine.Evaluate("app.corp.lan", kToVnic), Verdict(FORWARD_VNIC, kVnic, kShadow));
  std::vector<StaticDomainEntry> stored;
  std::vector<std::string> dynamic;
  engine.GetWhitelist(stored, dynamic);
  EXPECT_TRUE(stored.empty());
  EXPECT_TRUE(dynamic.empty());
}

TEST(RuleEngineTest, SupportsOnlyTheWhitelistMode) {
  EXPECT_EQ(RuleEngine().GetSupportedModes(), std::vector<std::string>{"WHITELIST"});
}

TEST(RuleEngineTest, ResetThenActivateGivesEmptyTablesAndAddresses) {
  RuleEngine engine;
  engine.Activate();
  SetBase(engine);
  engine.Reset();
  engine.Activate();
  EXPECT_EQ(engine.Evaluate("app.corp.lan", kToVnic), Verdict(FORWARD_PHYSICAL, kVnic));
  EXPECT_EQ(engine.Evaluate("x.corp.lan", {"8.8.8.8", kFamilyIpv4}),
            Verdict(FORWARD_PHYSICAL, "8.8.8.8"));
}

// Configuration on one thread while queries run on another: each verdict
// is that of the old configuration or of the new one, never a mixture.
TEST(RuleEngineTest, ConfigureDuringEvaluateGivesOldOrNewVerdictsOnly) {
  const std::vector<StaticDomainEntry> staticA = {{"s.lan", "198.18.0.1"}};
  const std::vector<StaticDomainEntry> staticB = {{"s.lan", "198.18.0.2"}};
  const std::vector<std::string> dynamicA = {"*.a.lan"};
  const std::vector<std::string> dynamicB = {"*.b.lan"};
  const std::vector<std::string> names = {"s.lan", "x.a.lan", "x.b.lan", "other.lan"};
  auto verdicts = [&](bool a) {
    std::vector<RuleResult> out;
    const std::string physical = a ? "192.168.1.1" : "192.168.2.2";
    out.push_back(Verdict(FORWARD_VNIC, kVnic, a ? "198.18.0.1" : "198.18.0.2"));
    out.push_back(a ? Verdict(FORWARD_VNIC, kVnic) : Verdict(FORWARD_PHYSICAL, physical));
    out.push_back(a ? Verdict(FORWARD_PHYSICAL, physical) : Verdict(FORWARD_VNIC, kVnic));
    out.push_back(Verdict(FORWARD_PHYSICAL, physical));
    return out;
  };
  const std::vector<RuleResult> oldVerdicts = verdicts(true);
  const std::vector<RuleResult> newVerdicts = verdicts(false);

  RuleEngine engine;
  engine.Activate();
  engine.SetWhitelist(staticA, dynamicA, kVnic, "192.168.1.1");
  std::atomic<bool> done{false};
  std::thread configurer([&] {
    for (int i = 0; !done; ++i) {
      bool a = i % 2 == 1;
      engine.SetWhitelist(a ? staticA : staticB, a ? dynamicA : dynamicB, kVnic,
                          a ? "192.168.1.1" : "192.168.2.2");
    }
  });
  int mixed = 0;
  for (int i = 0; i < 100000; ++i) {
    size_t n = i % names.size();
    RuleResult r = engine.Evaluate(names[n], kToVnic);
    if (!(r == oldVerdicts[n]) && !(r == newVerdicts[n])) ++mixed;
  }
  done = true;
  configurer.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace korva::dns
