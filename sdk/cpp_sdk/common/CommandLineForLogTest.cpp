#include "common/CommandLineForLog.h"

#include <gtest/gtest.h>

#include "filter/FilterAnonymous.h"
#include "filter/FilterHost.h"

TEST(CommandLineForLogTest, PassesTextThroughUntilTheAnonymiserIsUp) {
  EXPECT_EQ(CommandLineForLog("mysql -u root -psecret"), "mysql -u root -psecret");
}

TEST(CommandLineForLogTest, MasksPasswordsOnceTheHostInitialisedTheAnonymiser) {
  ASSERT_EQ(filter_host_init(), 0);
  EXPECT_EQ(CommandLineForLog("mysql -u root -psecret"), "mysql -u root -p*");
  EXPECT_EQ(CommandLineForLog("net use /password \"my secret\" /persistent:no"),
            "net use /password * /persistent:no");
  EXPECT_EQ(CommandLineForLog("ls -l /tmp"), "ls -l /tmp");
  filter_anonymous_exit();
}
