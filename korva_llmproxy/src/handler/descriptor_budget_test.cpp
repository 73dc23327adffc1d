#include "handler/descriptor_budget.h"

#include <gtest/gtest.h>

namespace korva::handler {
namespace {

TEST(DescriptorBudgetTest, TheConnectionLimitIsHeldToWhatTheDescriptorsAllow) {
  struct Case {
    uint64_t max_connections;
    uint64_t descriptor_limit;
    uint64_t bounded;
  };
  const Case cases[] = {
      // The packaged unit's limit holds the shipped connection limit.
      {10000, 65536, 10000},
      // A lower hard limit: a sixteenth kept for the rest, two a connection.
      {10000, 20000, 9375},
      // A shell's default soft limit.
      {10000, 1024, 384},
      // No bound of its own: the descriptors' one.
      {0, 20000, 9375},
      // Below the policy's own: the policy's.
      {100, 20000, 100},
      // No limit known: the policy's.
      {10000, 0, 10000},
      {0, 0, 0},
      // Too few descriptors for more: still one.
      {10000, 100, 1},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(bounded_connection_limit(one.max_connections, one.descriptor_limit), one.bounded)
        << one.max_connections << " connections, " << one.descriptor_limit << " descriptors";
  }
}

}  // namespace
}  // namespace korva::handler
