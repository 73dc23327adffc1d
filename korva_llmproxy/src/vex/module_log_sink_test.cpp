#include "vex/module_log_sink.h"

#include <gtest/gtest.h>

#include "support/ModuleLog.h"

namespace korva::vex {
namespace {

using vex_client::log::Level;

// The access-management client's and the identity manager's records reach
// the module's log at their level; below info nothing is written.
TEST(ModuleLogSinkTest, RecordsGoToTheModulesLogAtTheirLevel) {
  ModuleLog().Clear();
  ModuleLogSink sink;
  sink.write(Level::Error, "vex_client::clients", "connect failed");
  sink.write(Level::Warn, "ai_agent_iden::identity_manager", "VEX backend unreachable");
  sink.write(Level::Info, "ai_agent_iden::identity_manager", "Active AI agent detected");
  sink.write(Level::Debug, "vex_client::clients", "details");
  const std::vector<FakeModuleHost::Line> expected = {
      {log_utils::kError, "connect failed"},
      {log_utils::kWarning, "VEX backend unreachable"},
      {log_utils::kInfo, "Active AI agent detected"}};
  EXPECT_EQ(ModuleLog().Lines(), expected);
}

}  // namespace
}  // namespace korva::vex
