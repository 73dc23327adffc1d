#include "framework/FrameworkPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using korva::FrameworkPolicy;
using korva::RoutingTable;
using Destinations = std::vector<std::string>;

RoutingTable Table(std::map<std::string, std::string> commands,
                   std::map<std::string, Destinations> events) {
  RoutingTable table;
  table.commands = std::move(commands);
  table.events = std::move(events);
  return table;
}

TEST(FrameworkPolicyTest, DefaultsAndLookupsOfAnEmptyPolicy) {
  FrameworkPolicy policy;
  EXPECT_EQ(policy.GetIpcInfo().default_port, 48299u);
  EXPECT_EQ(policy.GetIpcInfo().default_port_range, 5000u);
  EXPECT_EQ(policy.GetLogConfig().file_size_MB, 20);
  EXPECT_EQ(policy.GetLogConfig().backup_index, 4);
  EXPECT_EQ(policy.GetServiceInfo().lifetime, 0u);
  EXPECT_FALSE(policy.GetUI().run_as_user);
  EXPECT_EQ(policy.GetCommandDestination("C"), "");
  EXPECT_EQ(policy.GetCommandDestination(nullptr), "");
  EXPECT_TRUE(policy.GetEventDestinations("E").empty());
  EXPECT_TRUE(policy.GetEventDestinations(nullptr).empty());
}

TEST(FrameworkPolicyTest, ReplacingTheRoutingTable) {
  FrameworkPolicy policy;
  policy.SetRoutingTable(Table({{"A", "m1"}}, {{"E", {"x"}}}), false);
  policy.SetRoutingTable(Table({{"B", "m2"}}, {{"F", {"y"}}}), false);
  EXPECT_EQ(policy.GetCommandDestination("A"), "");
  EXPECT_EQ(policy.GetCommandDestination("B"), "m2");
  EXPECT_TRUE(policy.GetEventDestinations("E").empty());
  EXPECT_EQ(policy.GetEventDestinations("F"), Destinations{"y"});
}

TEST(FrameworkPolicyTest, MergingOverridesCommandsAndAppendsEventDestinations) {
  FrameworkPolicy policy;
  policy.SetRoutingTable(Table({{"A", "m1"}, {"B", "m2"}}, {{"E", {"x", "y"}}}), false);
  policy.SetRoutingTable(Table({{"A", "p.m"}, {"C", "m3"}}, {{"E", {"y", "z"}}, {"F", {"w"}}}),
                         true);
  EXPECT_EQ(policy.GetCommandDestination("A"), "p.m");
  EXPECT_EQ(policy.GetCommandDestination("B"), "m2");
  EXPECT_EQ(policy.GetCommandDestination("C"), "m3");
  EXPECT_EQ(policy.GetEventDestinations("E"), (Destinations{"x", "y", "y", "z"}));
  EXPECT_EQ(policy.GetEventDestinations("F"), Destinations{"w"});
}

TEST(FrameworkPolicyTest, RecordsAreAppendedAndReplaced) {
  FrameworkPolicy policy;
  korva::ModuleInfo module;
  module.id = "m";
  policy.AddModule(module);
  policy.AddModule(module);
  EXPECT_EQ(policy.GetModules().size(), 2u);

  korva::ProcessInfo process;
  process.id = "1";
  policy.AddProcess(process);
  ASSERT_EQ(policy.GetProcesses().size(), 1u);
  EXPECT_EQ(policy.GetProcesses()[0].id, "1");

  korva::IpcInfo ipc;
  ipc.default_port = 1;
  policy.SetIpcInfo(ipc);
  EXPECT_EQ(policy.GetIpcInfo().default_port, 1u);
}

}  // namespace
