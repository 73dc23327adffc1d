#include "framework/PolicyParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace {

using korva::FrameworkPolicy;
using korva::PolicyParser;
using Destinations = std::vector<std::string>;

FrameworkPolicy Parse(const std::string& document) {
  return PolicyParser().Parse(document.c_str());
}

void ExpectDefaultIpc(const FrameworkPolicy& policy) {
  EXPECT_EQ(policy.GetIpcInfo().conf_location, "");
  EXPECT_EQ(policy.GetIpcInfo().default_port, 48299u);
  EXPECT_EQ(policy.GetIpcInfo().default_port_range, 5000u);
}

void ExpectAllDefaults(const FrameworkPolicy& policy) {
  EXPECT_TRUE(policy.GetModules().empty());
  EXPECT_TRUE(policy.GetProcesses().empty());
  EXPECT_TRUE(policy.GetRoutingTable().commands.empty());
  EXPECT_TRUE(policy.GetRoutingTable().events.empty());
  EXPECT_EQ(policy.GetServiceInfo().name, "");
  EXPECT_EQ(policy.GetProduct().id, "");
  EXPECT_EQ(policy.GetUI().id, "");
  ExpectDefaultIpc(policy);
}

// One row of the failure rules: a document, the one error line it causes
// (up to the library's description) and what the policy keeps.
struct FailureCase {
  std::string name;
  std::string document;
  std::string error;
  std::function<void(const FrameworkPolicy&)> check;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PolicyParserFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(PolicyParserFailureTest, LogsOnceAndKeepsWhatTheRuleSays) {
  const FailureCase& c = GetParam();
  LogCapture log;
  const FrameworkPolicy policy = Parse(c.document);
  ASSERT_EQ(log.lines().size(), 1u) << log.Dump();
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, c.error)) << log.Dump();
  c.check(policy);
}

const std::string kDeeplyNested = std::string(5000, '[') + std::string(5000, ']');

INSTANTIATE_TEST_SUITE_P(
    Rules, PolicyParserFailureTest,
    testing::Values(
        FailureCase{"SyntaxError", R"({"ipc": {"default_port": 1})", "parse policy failed",
                    ExpectAllDefaults},
        FailureCase{"ArrayRoot", R"([{"ipc": {"default_port": 1}}])", "parse policy failed",
                    ExpectAllDefaults},
        FailureCase{"NumberRoot", "42", "parse policy failed", ExpectAllDefaults},
        FailureCase{"StringRoot", R"("policy")", "parse policy failed", ExpectAllDefaults},
        FailureCase{"BooleanRoot", "true", "parse policy failed", ExpectAllDefaults},
        FailureCase{"NestedBeyondTheReadersLimit", kDeeplyNested, "parse policy failed",
                    ExpectAllDefaults},
        FailureCase{"ModuleEntryNotAnObject",
                    R"({"modules": [{"id": "a"}, 5, {"id": "c"}]})",
                    "parse policy modules failed:",
                    [](const FrameworkPolicy& p) {
                      ASSERT_EQ(p.GetModules().size(), 1u);
                      EXPECT_EQ(p.GetModules()[0].id, "a");
                    }},
        FailureCase{"ModulesGivenAsAnObject", R"({"modules": {"id": "a"}})",
                    "parse policy modules failed:",
                    [](const FrameworkPolicy& p) { EXPECT_TRUE(p.GetModules().empty()); }},
        FailureCase{"RunAsUserGivenAsAString",
                    R"({"modules": [{"id": "a"}, {"id": "b", "run_as_user": "yes"}]})",
                    "parse policy modules failed:",
                    [](const FrameworkPolicy& p) { EXPECT_EQ(p.GetModules().size(), 1u); }},
        FailureCase{"RoutingDestinationNotText",
                    R"({"routing": {"commands": [{"command": "C", "destination": "d"}],
                                    "events": [{"event": "E", "destinations": ["x", {}]}]}})",
                    "parse policy routing table failed:",
                    [](const FrameworkPolicy& p) {
                      EXPECT_TRUE(p.GetRoutingTable().commands.empty());
                      EXPECT_TRUE(p.GetRoutingTable().events.empty());
                    }},
        FailureCase{"RoutingNotAnObject", R"({"routing": [1]})",
                    "parse policy routing table failed:",
                    [](const FrameworkPolicy& p) {
                      EXPECT_TRUE(p.GetRoutingTable().commands.empty());
                    }},
        FailureCase{"ServiceLifetimeNegative", R"({"service": {"name": "svc", "lifetime": -1}})",
                    "parse policy service info failed:",
                    [](const FrameworkPolicy& p) {
                      EXPECT_EQ(p.GetServiceInfo().name, "");
                      EXPECT_EQ(p.GetServiceInfo().lifetime, 0u);
                    }},
        FailureCase{"IpcPortGivenAsAString",
                    R"({"ipc": {"conf_location": "c", "default_port": "58299"}})",
                    "parse policy ipc info failed:", ExpectDefaultIpc},
        FailureCase{"IpcPortNegative", R"({"ipc": {"default_port": -5}})",
                    "parse policy ipc info failed:", ExpectDefaultIpc},
        FailureCase{"ProductNotAnObject", R"({"product": ["id"]})",
                    "parse policy product failed:",
                    [](const FrameworkPolicy& p) { EXPECT_EQ(p.GetProduct().id, ""); }},
        FailureCase{"ProcessEntryNotAnObject",
                    R"({"processes": [{"id": "p1"}, [1], {"id": "p3"}]})",
                    "parse policy process info failed:",
                    [](const FrameworkPolicy& p) {
                      ASSERT_EQ(p.GetProcesses().size(), 1u);
                      EXPECT_EQ(p.GetProcesses()[0].id, "p1");
                    }},
        FailureCase{"UiSettingsGivenAsAnArray",
                    R"({"ui": {"id": "ui", "settings": [{"id": "s"}]}})",
                    "parse policy UI info failed:",
                    [](const FrameworkPolicy& p) {
                      EXPECT_EQ(p.GetUI().id, "ui");
                      EXPECT_EQ(p.GetUISettings().id, "");
                    }},
        FailureCase{"UiNotAnObject", R"({"ui": 7})", "parse policy UI info failed:",
                    [](const FrameworkPolicy& p) { EXPECT_EQ(p.GetUI().id, ""); }}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(PolicyParserTest, NullTextIsAFailedParse) {
  LogCapture log;
  const FrameworkPolicy policy = PolicyParser().Parse(nullptr);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "parse policy failed"));
  ExpectAllDefaults(policy);
}

TEST(PolicyParserTest, NullRootReadsAsAnEmptyDocument) {
  LogCapture log;
  ExpectAllDefaults(Parse("null"));
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
}

TEST(PolicyParserTest, AFailingSectionDoesNotStopTheOthers) {
  LogCapture log;
  const FrameworkPolicy policy = Parse(R"({
    "modules": 1.5e300,
    "routing": "r",
    "service": [],
    "ipc": {"default_port": 70000000000},
    "product": true,
    "processes": {"a": 1},
    "ui": {"id": "ui"}
  })");
  EXPECT_EQ(policy.GetUI().id, "ui");
  std::vector<std::string> errors;
  for (const LogCapture::Line& line : log.lines()) {
    errors.push_back(line.message.substr(0, line.message.find(':')));
  }
  // A scalar where an array is expected counts as empty and is no failure.
  EXPECT_EQ(errors, (std::vector<std::string>{"parse policy routing table failed",
                                              "parse policy service info failed",
                                              "parse policy ipc info failed",
                                              "parse policy product failed",
                                              "parse policy process info failed"}))
      << log.Dump();
}

TEST(PolicyParserTest, ReadsEverySection) {
  LogCapture log;
  const FrameworkPolicy policy = Parse(R"({
    "product": {"id": "prod", "version": "1.2", "description": "d"},
    "service": {"name": "korva", "display_name": "Korva Agent", "lifetime": 3600},
    "ipc": {"conf_location": "conf", "default_port": 50000, "default_port_range": 10},
    "modules": [
      {"id": "1", "uuid": "U1", "location": "libkorva_core.so", "policy": {"k": "v"}},
      {"id": "2", "uuid": "U2", "location": "libkorva_ui.so", "run_as_user": true}
    ],
    "processes": [{"id": "p", "location": "bin/p", "policy": {}}],
    "ui": {"id": "ui", "uuid": "UU", "location": "libkorva_ui.so", "run_as_user": true,
           "settings": {"id": "s", "uuid": "SU", "location": "s.so", "policy": 1}},
    "routing": {
      "commands": [{"command": "CORE_CMD_A", "destination": "1"}],
      "events": [{"event": "CORE_EVT_B", "destinations": ["1", "3.2", "1"]}]
    },
    "logging": {"level": "debug"}
  })");
  EXPECT_TRUE(log.lines().empty()) << log.Dump();

  EXPECT_EQ(policy.GetProduct().id, "prod");
  EXPECT_EQ(policy.GetProduct().version, "1.2");
  EXPECT_EQ(policy.GetProduct().description, "d");
  EXPECT_EQ(policy.GetServiceInfo().name, "korva");
  EXPECT_EQ(policy.GetServiceInfo().display_name, "Korva Agent");
  EXPECT_EQ(policy.GetServiceInfo().lifetime, 3600u);
  EXPECT_EQ(policy.GetIpcInfo().conf_location, "conf");
  EXPECT_EQ(policy.GetIpcInfo().default_port, 50000u);
  EXPECT_EQ(policy.GetIpcInfo().default_port_range, 10u);

  ASSERT_EQ(policy.GetModules().size(), 2u);
  const korva::ModuleInfo& first = policy.GetModules()[0];
  EXPECT_EQ(first.id, "1");
  EXPECT_EQ(first.uuid, "U1");
  EXPECT_EQ(first.location, "libkorva_core.so");
  EXPECT_EQ(first.policy, "{\n\t\"k\" : \"v\"\n}\n");
  EXPECT_FALSE(first.run_as_user);
  EXPECT_EQ(first.product, "");
  EXPECT_TRUE(policy.GetModules()[1].run_as_user);

  ASSERT_EQ(policy.GetProcesses().size(), 1u);
  EXPECT_EQ(policy.GetProcesses()[0].id, "p");
  EXPECT_EQ(policy.GetProcesses()[0].location, "bin/p");
  EXPECT_EQ(policy.GetProcesses()[0].policy, "{}\n");

  // `run_as_user` is read only in `modules`.
  EXPECT_EQ(policy.GetUI().id, "ui");
  EXPECT_EQ(policy.GetUI().uuid, "UU");
  EXPECT_EQ(policy.GetUI().location, "libkorva_ui.so");
  EXPECT_EQ(policy.GetUI().policy, "null\n");
  EXPECT_FALSE(policy.GetUI().run_as_user);
  EXPECT_EQ(policy.GetUISettings().id, "s");
  EXPECT_EQ(policy.GetUISettings().uuid, "SU");
  EXPECT_EQ(policy.GetUISettings().location, "s.so");
  EXPECT_EQ(policy.GetUISettings().policy, "1\n");

  EXPECT_EQ(policy.GetCommandDestination("CORE_CMD_A"), "1");
  EXPECT_EQ(policy.GetEventDestinations("CORE_EVT_B"), (Destinations{"1", "3.2", "1"}));

  // The full pass never reads `logging`.
  EXPECT_EQ(policy.GetLogConfig().level, "");
}

TEST(PolicyParserTest, IpcDefaultsHoldOnlyForAnAbsentSection) {
  ExpectDefaultIpc(Parse("{}"));

  const korva::IpcInfo empty = Parse(R"({"ipc": {}})").GetIpcInfo();
  EXPECT_EQ(empty.conf_location, "");
  EXPECT_EQ(empty.default_port, 0u);
  EXPECT_EQ(empty.default_port_range, 0u);

  const korva::IpcInfo partial = Parse(R"({"ipc": {"default_port": 50000}})").GetIpcInfo();
  EXPECT_EQ(partial.default_port, 50000u);
  EXPECT_EQ(partial.default_port_range, 0u);
}

TEST(PolicyParserTest, ModulePolicyText) {
  const FrameworkPolicy policy = Parse(R"({"modules": [
    {"id": "absent"},
    {"id": "present", "policy": {"a": 1, "b": [1, 2], "c": {"d": "e"}}},
    {"id": "text", "policy": "x"},
    {"id": "commented",
     "policy": /* before */ {"a": 1}},
    null,
    {}
  ]})");
  const std::vector<korva::ModuleInfo>& modules = policy.GetModules();
  ASSERT_EQ(modules.size(), 6u);
  EXPECT_EQ(modules[0].policy, "null\n");
  EXPECT_EQ(modules[1].policy,
            "{\n\t\"a\" : 1,\n\t\"b\" : \n\t[\n\t\t1,\n\t\t2\n\t],\n"
            "\t\"c\" : \n\t{\n\t\t\"d\" : \"e\"\n\t}\n}\n");
  EXPECT_EQ(modules[2].policy, "\"x\"\n");
  // A comment before the value starts the text with a line feed. (jsoncpp
  // gives a comment on the line of the previous value to that value.)
  EXPECT_EQ(modules[3].policy, "\n/* before */\n{\n\t\"a\" : 1\n}\n");
  // A null entry reads like an empty object.
  for (size_t i : {4u, 5u}) {
    EXPECT_EQ(modules[i].id, "");
    EXPECT_EQ(modules[i].uuid, "");
    EXPECT_EQ(modules[i].location, "");
    EXPECT_EQ(modules[i].policy, "null\n");
    EXPECT_FALSE(modules[i].run_as_user);
  }
}

TEST(PolicyParserTest, CommentsAreAccepted) {
  LogCapture log;
  const FrameworkPolicy policy = Parse(R"(// the host's policy
  {
    /* the product
       of this folder */
    "product": {"id": "prod"}, // trailing comment
    "modules": [{"id": "1"}]
  })");
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
  EXPECT_EQ(policy.GetProduct().id, "prod");
  EXPECT_EQ(policy.GetModules().size(), 1u);
}

TEST(PolicyParserTest, DuplicateEntries) {
  const FrameworkPolicy policy = Parse(R"({
    "modules": [{"id": "1", "uuid": "A"}, {"id": "1", "uuid": "B"}],
    "routing": {
      "commands": [{"command": "C", "destination": "1"}, {"command": "C", "destination": "2"},
                   {"destination": "none"}],
      "events": [{"event": "E", "destinations": ["1", "2"]}, {"event": "E", "destinations": ["3"]},
                 {"event": "F", "destinations": "not a list"}]
    }
  })");
  // Both modules stay; the loader skips the second.
  ASSERT_EQ(policy.GetModules().size(), 2u);
  EXPECT_EQ(policy.GetModules()[1].uuid, "B");
  // The later command destination and the later event list win.
  EXPECT_EQ(policy.GetCommandDestination("C"), "2");
  EXPECT_EQ(policy.GetEventDestinations("E"), Destinations{"3"});
  // An entry without a name is kept under the empty name.
  EXPECT_EQ(policy.GetCommandDestination(""), "none");
  EXPECT_TRUE(policy.GetEventDestinations("F").empty());
  EXPECT_EQ(policy.GetRoutingTable().events.count("F"), 1u);
}

TEST(PolicyParserTest, ScalarConversions) {
  LogCapture log;
  const FrameworkPolicy policy = Parse(R"({
    "modules": [{"id": 12, "uuid": true, "location": 2.5, "run_as_user": 1},
                {"id": null, "run_as_user": 0}],
    "service": {"lifetime": 3.9},
    "ipc": {"default_port": true, "default_port_range": 4294967295}
  })");
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
  ASSERT_EQ(policy.GetModules().size(), 2u);
  EXPECT_EQ(policy.GetModules()[0].id, "12");
  EXPECT_EQ(policy.GetModules()[0].uuid, "true");
  EXPECT_EQ(policy.GetModules()[0].location, "2.5");
  EXPECT_TRUE(policy.GetModules()[0].run_as_user);
  EXPECT_EQ(policy.GetModules()[1].id, "");
  EXPECT_FALSE(policy.GetModules()[1].run_as_user);
  EXPECT_EQ(policy.GetServiceInfo().lifetime, 3u);
  EXPECT_EQ(policy.GetIpcInfo().default_port, 1u);
  EXPECT_EQ(policy.GetIpcInfo().default_port_range, 4294967295u);
}

}  // namespace
