#include "agent_identity/current_user.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/ScopedEnv.h"

namespace korva::agent_identity {
namespace {

std::string Account() {
  const passwd* entry = getpwuid(geteuid());
  return entry ? entry->pw_name : "unknown";
}

TEST(CurrentUserTest, UsernameThenUserThenTheAccount) {
  struct Case {
    std::optional<std::string> username, user;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"bob", "alice", "bob"},
                                         {std::nullopt, "alice", "alice"},
                                         {"\xff\xfe", "alice", "alice"},
                                         {std::nullopt, std::nullopt, Account()}}) {
    // Each variable is restored when its guard ends; nullopt means unset.
    ScopedEnv username("USERNAME", c.username.value_or(""));
    ScopedEnv user("USER", c.user.value_or(""));
    if (!c.username) unsetenv("USERNAME");
    if (!c.user) unsetenv("USER");
    EXPECT_EQ(current_user(), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace korva::agent_identity
