#include "proxy/log_utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module_defs/module_policy.h"
#include "support/FakeModuleHost.h"

namespace korva {
namespace {

using Line = FakeModuleHost::Line;

struct Operation {
  const char* name;
  std::function<void(const CallbackSlot&)> write;
  int32_t level;
  // Which switch it follows: 'c' connections, 'q' requests, 'r' responses,
  // '-' none.
  char follows;
  bool global;
};

TEST(LogUtilsTest, EachOperationFollowsItsSwitchAndItsCallback) {
  const std::vector<Operation> operations = {
      {"info", [](const CallbackSlot&) { log_utils::info("m"); }, 1, 'c', true},
      {"warn", [](const CallbackSlot&) { log_utils::warn("m"); }, 2, 'c', true},
      {"error", [](const CallbackSlot&) { log_utils::error("m"); }, 3, '-', true},
      {"log_conn", [](const CallbackSlot& c) { log_utils::log_conn(c, "m", 0); }, 0, 'c', false},
      {"log_request", [](const CallbackSlot& c) { log_utils::log_request(c, "m"); }, 1, 'q', false},
      {"log_response", [](const CallbackSlot& c) { log_utils::log_response(c, "m"); }, 1, 'r', false},
      {"log_error", [](const CallbackSlot& c) { log_utils::log_error(c, "m"); }, 3, '-', false},
  };
  static FakeModuleHost global_host;
  FakeModuleHost host;
  const CallbackSlot placeholder;
  const CallbackSlot slot(std::make_shared<ModuleCallback>(&host, "llm"));

  for (const bool callback_set : {false, true}) {
    if (callback_set) {
      log_utils::set_global_callback(
          std::make_shared<CallbackSlot>(std::make_shared<ModuleCallback>(&global_host, "llm")));
    }
    for (int switches = 0; switches < 8; ++switches) {
      const bool on[] = {(switches & 1) != 0, (switches & 2) != 0, (switches & 4) != 0};
      log_utils::set_log_flags(on[0], on[1], on[2]);
      for (const Operation& op : operations) {
        const bool allowed = op.follows == '-' || (op.follows == 'c' && on[0]) ||
                             (op.follows == 'q' && on[1]) || (op.follows == 'r' && on[2]);
        FakeModuleHost& target = op.global ? global_host : host;
        const size_t before = target.lines().size();
        op.write(callback_set ? slot : placeholder);
        const std::vector<Line> lines = target.lines();
        const bool expected = allowed && callback_set;
        SCOPED_TRACE(std::string(op.name) + " switches " + std::to_string(switches) +
                     (callback_set ? " with callback" : " without"));
        ASSERT_EQ(lines.size(), before + (expected ? 1 : 0));
        if (expected) {
          EXPECT_EQ(lines.back(), (Line{op.level, "m"}));
        }
      }
    }
  }

  // A new policy without connection logging silences info, warn and
  // log_conn at once, not the error lines.
  const ModulePolicy quiet = ModulePolicy::from_json(R"({"logging": {"log_connections": false}})");
  log_utils::set_log_flags(quiet.logging.log_connections, quiet.logging.log_requests,
                           quiet.logging.log_responses);
  const size_t before = global_host.lines().size() + host.lines().size();
  log_utils::info("i");
  log_utils::warn("w");
  log_utils::log_conn(slot, "c", 1);
  log_utils::error("e");
  log_utils::log_error(slot, "le");
  EXPECT_EQ(global_host.lines().size() + host.lines().size(), before + 2);
  EXPECT_EQ(global_host.lines().back(), (Line{3, "e"}));
  EXPECT_EQ(host.lines().back(), (Line{3, "le"}));

  // Texts arrive as their bytes; a NUL does not cut the line.
  log_utils::log_error(slot, "caf\xC3\xA9 \xE6\x97\xA5");
  EXPECT_EQ(host.lines().back().text, "caf\xC3\xA9 \xE6\x97\xA5");
  log_utils::log_error(slot, std::string("a\0b", 3));
  EXPECT_EQ(host.lines().back().text, "a\xEF\xBF\xBD" "b");
  // Outside text with line breaks or terminal controls stays on its line.
  log_utils::log_error(slot, "[m] SNI: a.test\r\n[m] forged\x1b[2J");
  EXPECT_EQ(host.lines().back().text, "[m] SNI: a.test\\x0d\\x0a[m] forged\\x1b[2J");
  log_utils::set_log_flags(true, false, false);
}

// A module started again after its stop logs through its new host only;
// once cleared, nothing reaches the old one (which may be gone).
TEST(LogUtilsTest, TheGlobalCallbackIsTheOneSetLastAndNoneOnceCleared) {
  log_utils::set_log_flags(true, false, false);
  auto first = std::make_unique<FakeModuleHost>();
  FakeModuleHost second;
  log_utils::set_global_callback(
      std::make_shared<CallbackSlot>(std::make_shared<ModuleCallback>(first.get(), "llm")));
  log_utils::info("one");
  log_utils::set_global_callback(nullptr);
  log_utils::error("dropped");
  EXPECT_EQ(first->lines(), (std::vector<Line>{{1, "one"}}));
  first.reset();
  log_utils::set_global_callback(
      std::make_shared<CallbackSlot>(std::make_shared<ModuleCallback>(&second, "llm")));
  log_utils::warn("two");
  EXPECT_EQ(second.lines(), (std::vector<Line>{{2, "two"}}));
  log_utils::set_global_callback(nullptr);
}

}  // namespace
}  // namespace korva
