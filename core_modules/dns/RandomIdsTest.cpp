#include "random_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace korva::dns {
namespace {

// Several batches' worth of ids (refills included) spread over the 16-bit
// range: a batch used twice or never refilled would show as repeats.
TEST(RandomIdsTest, IdsAcrossRefillsSpreadOverTheRange) {
  RandomIds ids;
  std::multiset<uint16_t> drawn;
  for (int i = 0; i < 1000; ++i) drawn.insert(ids.Next());
  EXPECT_GT(std::set<uint16_t>(drawn.begin(), drawn.end()).size(), 950u);
}

// Two sources share nothing.
TEST(RandomIdsTest, TwoSourcesDrawDifferentIds) {
  RandomIds a, b;
  std::vector<uint16_t> first, second;
  for (int i = 0; i < 16; ++i) {
    first.push_back(a.Next());
    second.push_back(b.Next());
  }
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace korva::dns
