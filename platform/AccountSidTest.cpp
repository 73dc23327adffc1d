#include "platform/AccountSid.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AccountSidTest, TextsAndBack) {
  EXPECT_EQ(AccountSid::LocalSystem().ToString(), "S-1-5-18");
  EXPECT_TRUE(AccountSid::LocalSystem().IsLocalSystem());
  EXPECT_EQ(AccountSid{1000}.ToString(), "S-1-22-1-1000");
  EXPECT_FALSE(AccountSid{1000}.IsLocalSystem());

  for (uid_t uid : {0u, 1u, 1000u, 65534u, 4294967294u}) {
    std::optional<AccountSid> back = AccountSid::FromString(AccountSid{uid}.ToString());
    ASSERT_TRUE(back.has_value()) << uid;
    EXPECT_EQ(back->uid, uid);
  }
  for (const std::string text : {"", "S-1-22-1-", "S-1-22-1-0", "S-1-22-1-01", "S-1-22-1-x",
                                 "S-1-22-1-4294967295", "S-1-22-1-99999999999", "S-1-5-32-545",
                                 "s-1-5-18", "S-1-22-2-100"}) {
    EXPECT_FALSE(AccountSid::FromString(text).has_value()) << text;
  }
}

}  // namespace
