#include "whitelist_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rule_test_support.h"
#include "support/LogCapture.h"

namespace korva::dns {
namespace {

struct PatternCase {
  const char* entry;
  const char* name;
  bool matches;
};

void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << c.entry << " ~ " << c.name;
}

class WhitelistPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(WhitelistPatternTest, MatchesTheWholeName) {
  LogCapture log;
  WhitelistMode mode;
  mode.FillDynamicWhitelist({GetParam().entry});
  EXPECT_EQ(mode.MatchDynamic(GetParam().name), GetParam().matches);
  EXPECT_EQ(mode.IsWhitelisted(GetParam().name), GetParam().matches);
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(Entries, WhitelistPatternTest,
                         ::testing::Values(PatternCase{"*.corp.lan", "a.corp.lan", true},
                                           PatternCase{"*.corp.lan", "x.y.corp.lan", true},
                                           PatternCase{"*.corp.lan", "corp.lan", false},
                                           PatternCase{"*.corp.lan", "A.CORP.LAN", false},
                                           PatternCase{"*.corp.lan", "a.corp.lan.other", false},
                                           PatternCase{"corp.lan", "corp.lan", true},
                                           PatternCase{"corp.lan", "a.corp.lan", false},
                                           PatternCase{"*", "example.com", true},
                                           PatternCase{"*", "x", true},
                                           PatternCase{"a+b.lan", "aaab.lan", true},
                                           PatternCase{"a+b.lan", "a+b.lan", false},
                                           PatternCase{"corp.lan.", "corp.lan", false}));

// One configuration step and what the log and the tables show after it.
struct ConfigureCase {
  const char* name;
  WhitelistConfig second;  // applied after BaseConfig()
  std::vector<LogCapture::Line> lines;
  // (domain, origDns addr) -> verdict after the second configuration
  std::vector<std::pair<std::string, RuleResult>> verdicts;
};

void PrintTo(const ConfigureCase& c, std::ostream* os) { *os << c.name; }

class WhitelistConfigureTest : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(WhitelistConfigureTest, AppliesEachPartOnItsOwn) {
  WhitelistMode mode;
  mode.Configure(BaseConfig());
  LogCapture log;
  mode.Configure(GetParam().second);
  std::vector<LogCapture::Line> lines = log.lines();
  ASSERT_EQ(lines.size(), GetParam().lines.size()) << log.Dump();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, GetParam().lines[i].level);
    EXPECT_EQ(lines[i].message.rfind(GetParam().lines[i].message, 0), 0u) << lines[i].message;
  }
  for (const auto& [domain, expected] : GetParam().verdicts) {
    EXPECT_EQ(mode.Evaluate(domain, {kVnic, kFamilyIpv4}), expected) << domain;
  }
}

const ConfigureCase kConfigureCases[] = {
    {"AllFieldsEmptyKeepsEverything",
     {},
     {{KORVA_LOG_WARN,
       "WhitelistMode::Configure: all config fields are empty, keep existing whitelist (L1 fault "
       "tolerance)"}},
     {{"app.corp.lan", Verdict(FORWARD_VNIC, kVnic, kShadow)},
      {"x.corp.lan", Verdict(FORWARD_VNIC, kVnic)},
      {"example.com", Verdict(FORWARD_PHYSICAL, kPhysical)}}},
    {"OnlyDynamicKeepsStaticTableAndAddresses",
     {{}, {"*.other.lan"}, "", ""},
     {},
     {{"app.corp.lan", Verdict(FORWARD_VNIC, kVnic, kShadow)},
      {"x.corp.lan", Verdict(FORWARD_PHYSICAL, kPhysical)},
      {"x.other.lan", Verdict(FORWARD_VNIC, kVnic)}}},
    {"OnlyStaticKeepsPatterns",
     {{{"new.lan", "198.18.0.9"}}, {}, "", ""},
     {},
     {{"app.corp.lan", Verdict(FORWARD_VNIC, kVnic)},  // now a pattern hit only
      {"new.lan", Verdict(FORWARD_VNIC, kVnic, "198.18.0.9")}}},
    {"OnlyPhysicalReplacesThePhysicalServer",
     {{}, {}, "", "192.168.9.9"},
     {},
     {{"app.corp.lan", Verdict(FORWARD_VNIC, kVnic, kShadow)},
      {"example.com", Verdict(FORWARD_PHYSICAL, "192.168.9.9")}}},
    {"UnbalancedParenthesisSkipsOnlyThatEntry",
     {{}, {"(bad.lan", "*.good.lan"}, "", ""},
     {{KORVA_LOG_ERROR, "WhitelistMode::FillDynamicWhitelist: invalid regex for '(bad.lan', err="}},
     {{"x.good.lan", Verdict(FORWARD_VNIC, kVnic)},
      {"x.corp.lan", Verdict(FORWARD_PHYSICAL, kPhysical)}}},
    {"AllDynamicEntriesEmptyOrInvalidEmptyTheList",
     {{}, {"", "a)"}, "", ""},
     {{KORVA_LOG_WARN, "WhitelistMode::FillDynamicWhitelist: skip entry with empty domain"},
      {KORVA_LOG_ERROR, "WhitelistMode::FillDynamicWhitelist: invalid regex for 'a)', err="}},
     {{"x.corp.lan", Verdict(FORWARD_PHYSICAL, kPhysical)},
      {"app.corp.lan", Verdict(FORWARD_VNIC, kVnic, kShadow)}}},
    {"StaticEntriesWithAnEmptyFieldAreSkipped",
     {{{"", "198.18.0.7"}, {"n.lan", ""}, {"ok.lan", "198.18.0.8"}}, {}, "", ""},
     {{KORVA_LOG_WARN, "WhitelistMode::FillStaticWhitelist: skip entry with empty domain"},
      {KORVA_LOG_WARN, "WhitelistMode::FillStaticWhitelist: skip entry with empty shadowIp"}},
     {{"ok.lan", Verdict(FORWARD_VNIC, kVnic, "198.18.0.8")},
      {"n.lan", Verdict(FORWARD_PHYSICAL, kPhysical)}}},
    {"DuplicateStaticDomainTakesTheLaterShadow",
     {{{"dup.lan", "198.18.0.1"}, {"dup.lan", "198.18.0.2"}}, {}, "", ""},
     {},
     {{"dup.lan", Verdict(FORWARD_VNIC, kVnic, "198.18.0.2")}}},
    {"StaticWinsOverDynamic",
     {{{"x.corp.lan", "198.18.0.5"}}, {}, "", ""},
     {},
     {{"x.corp.lan", Verdict(FORWARD_VNIC, kVnic, "198.18.0.5")}}},
    {"StaticLetterCaseMatters",
     {{{"App.Corp.Lan", "198.18.0.6"}}, {"corp.lan"}, "", ""},
     {},
     {{"app.corp.lan", Verdict(FORWARD_PHYSICAL, kPhysical)},
      {"App.Corp.Lan", Verdict(FORWARD_VNIC, kVnic, "198.18.0.6")}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, WhitelistConfigureTest, ::testing::ValuesIn(kConfigureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The result table, the learned physical server and the IPv6 servers.
struct EvaluateCase {
  const char* name;
  WhitelistConfig config;
  std::vector<DnsTarget> earlier;  // queries of example.com made first
  std::string domain;
  DnsTarget origDns;
  RuleResult expected;
  bool redirectLine;
};

void PrintTo(const EvaluateCase& c, std::ostream* os) { *os << c.name; }

class WhitelistEvaluateTest : public ::testing::TestWithParam<EvaluateCase> {};

TEST_P(WhitelistEvaluateTest, GivesTheVerdict) {
  const EvaluateCase& c = GetParam();
  WhitelistMode mode;
  mode.Configure(c.config);
  for (const DnsTarget& target : c.earlier) mode.Evaluate("example.com", target);
  LogCapture log;
  EXPECT_EQ(mode.Evaluate(c.domain, c.origDns), c.expected);
  const std::string redirect = std::string(
      "WhitelistMode::Evaluate: whitelist hit on physical DNS, redirect to VNIC ") + kVnic;
  EXPECT_EQ(log.Has(KORVA_LOG_INFO, redirect), c.redirectLine) << log.Dump();
  EXPECT_EQ(log.lines().size(), c.redirectLine ? 1u : 0u) << log.Dump();
}

const WhitelistConfig kNoPhysical = {{{"app.corp.lan", kShadow}}, {"*.corp.lan"}, kVnic, ""};
const DnsTarget kToVnic = {kVnic, kFamilyIpv4};
const DnsTarget kToOther = {"8.8.8.8", kFamilyIpv4};
const DnsTarget kToVnicV6 = {"fd00::53", kFamilyIpv6};

const EvaluateCase kEvaluateCases[] = {
    {"VnicAndWhitelisted", BaseConfig(), {}, "app.corp.lan", kToVnic,
     Verdict(FORWARD_VNIC, kVnic, kShadow), false},
    {"VnicNotWhitelistedGoesToPhysical", BaseConfig(), {}, "example.com", kToVnic,
     Verdict(FORWARD_PHYSICAL, kPhysical), false},
    {"OtherAndWhitelistedRedirectsToVnic", BaseConfig(), {}, "x.corp.lan", kToOther,
     Verdict(FORWARD_VNIC, kVnic), true},
    {"OtherNotWhitelistedStaysWithTheAddressedServer", BaseConfig(), {}, "example.com", kToOther,
     Verdict(FORWARD_PHYSICAL, "8.8.8.8"), false},
    {"VnicNotWhitelistedWithoutPhysicalGoesBackToVnic", kNoPhysical, {}, "example.com", kToVnic,
     Verdict(FORWARD_PHYSICAL, kVnic), false},
    {"LearnedPhysicalServerWinsOverTheConfiguredOne", BaseConfig(), {{"9.9.9.9", kFamilyIpv4}},
     "example.com", kToVnic, Verdict(FORWARD_PHYSICAL, "9.9.9.9"), false},
    {"OtherWhitelistedServerBecomesThePhysicalServer", BaseConfig(), {kToOther}, "example.com",
     kToVnic, Verdict(FORWARD_PHYSICAL, "8.8.8.8"), false},
    {"Ipv6VnicWhitelistedCountsAsAnotherServer", BaseConfig(), {}, "x.corp.lan", kToVnicV6,
     Verdict(FORWARD_VNIC, kVnic), true},
    {"Ipv6VnicNotWhitelistedStaysIpv6", BaseConfig(), {}, "example.com", kToVnicV6,
     Verdict(FORWARD_PHYSICAL, "fd00::53", "", kFamilyIpv6), false},
    {"ServerLearnedOverIpv6KeepsFamily23", BaseConfig(), {{"2001:db8::53", kFamilyIpv6}},
     "example.com", kToVnic, Verdict(FORWARD_PHYSICAL, "2001:db8::53", "", kFamilyIpv6), false},
    {"EmptyTablesWhitelistNothing", {{}, {}, kVnic, ""}, {}, "app.corp.lan", kToVnic,
     Verdict(FORWARD_PHYSICAL, kVnic), false},
};

INSTANTIATE_TEST_SUITE_P(Rows, WhitelistEvaluateTest, ::testing::ValuesIn(kEvaluateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WhitelistModeTest, ClearEmptiesTablesAndAddresses) {
  WhitelistMode mode;
  mode.Configure(BaseConfig());
  mode.Clear();
  EXPECT_EQ(mode.Evaluate("app.corp.lan", kToVnic), Verdict(FORWARD_PHYSICAL, kVnic));
  EXPECT_EQ(mode.GetModeName(), "WHITELIST");
}

}  // namespace
}  // namespace korva::dns
