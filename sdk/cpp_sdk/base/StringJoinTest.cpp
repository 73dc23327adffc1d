#include "base/StringJoin.h"

#include <gtest/gtest.h>

TEST(StringJoinTest, PutsTheSeparatorBetweenItemsOnly) {
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Join({"a"}, ";"), "a");
  EXPECT_EQ(Join({}, ";"), "");
  EXPECT_EQ(Join({"", ""}, ";"), ";");
  EXPECT_EQ(Join({"a", "b"}, ""), "ab");
}
