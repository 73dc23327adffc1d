#include "ipc/UuidString.h"

#include <gtest/gtest.h>

#include <set>

TEST(UuidStringTest, HasTheCanonicalLowerCaseForm) {
  const std::string uuid = GenerateUuidString();
  ASSERT_EQ(uuid.size(), 36u) << uuid;
  for (size_t i = 0; i < uuid.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(uuid[i], '-') << uuid;
    } else {
      EXPECT_TRUE((uuid[i] >= '0' && uuid[i] <= '9') || (uuid[i] >= 'a' && uuid[i] <= 'f')) << uuid;
    }
  }
  // A random (version 4, RFC 4122 variant) UUID.
  EXPECT_EQ(uuid[14], '4') << uuid;
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
}

TEST(UuidStringTest, EveryCallGivesANewValue) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(GenerateUuidString());
  EXPECT_EQ(seen.size(), 1000u);
}
