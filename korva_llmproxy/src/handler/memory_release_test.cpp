#include "handler/memory_release.h"

#include <gtest/gtest.h>

#include <vector>

namespace korva::handler {
namespace {

struct Case {
  const char* name;
  std::vector<uint64_t> open;       // the counts looked at, in order
  std::vector<bool> released;       // due() at each look
};

TEST(MemoryReleaseTest, ReleasesOnceABurstOfConnectionsHasClosed) {
  const std::vector<Case> cases = {
      {"no connections", {0, 0, 0}, {false, false, false}},
      {"steady load", {300, 300, 300}, {false, false, false}},
      {"a burst that closed", {0, 1000, 0, 0}, {false, false, true, false}},
      {"closed in steps", {1000, 800, 744, 500}, {false, false, true, false}},
      {"a smaller fall", {1000, 745}, {false, false}},
      {"a new burst after a release", {1000, 0, 600, 300}, {false, true, false, true}},
  };
  for (const Case& one : cases) {
    MemoryRelease release(256);
    for (size_t i = 0; i < one.open.size(); ++i) {
      EXPECT_EQ(release.due(one.open[i]), one.released[i]) << one.name << ", look " << i;
    }
  }
}

}  // namespace
}  // namespace korva::handler
