#include "filter/FilterAnonymous.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/FilterHost.h"
#include "support/FilterHookCapture.h"

namespace {

std::string Mask(const std::string& text) {
  std::vector<char> out(text.size() + 1, '#');
  EXPECT_EQ(filter_anonymous(out.data(), static_cast<int>(out.size()), text.c_str(),
                             static_cast<int>(text.size())),
            0);
  return out.data();
}

class FilterAnonymousTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(filter_anonymous_init(), 0); }
  void TearDown() override {
    filter_anonymous_exit();
    EXPECT_EQ(filter_mem_check(), 0);
  }

  FilterHookCapture hooks_;
};

TEST_F(FilterAnonymousTest, MasksPasswordValues) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      // mysql's glued -p; with a space the " -p " switch takes the value.
      {"mysql -u root -psecret", "mysql -u root -p*"},
      {"mysql -uroot -pse/cret db", "mysql -uroot -p*/cret db"},
      {"mysql -u root -p secret", "mysql -u root -p *"},
      {"MYSQL -u root -Psecret", "MYSQL -u root -P*"},
      // mysql's -p is not -password.
      {"mysql -u root -password secret", "mysql -u root -password *"},
      // Without mysql a glued -p stays, -p: does not.
      {"tool -psecret", "tool -psecret"},
      {"tool -p:secret", "tool -p:*"},
      {"tool /p:secret x", "tool /p:* x"},
      {"tool p secret", "tool p *"},
      {"tool - p secret", "tool - p *"},
      // Quoted values shrink to one asterisk, quotes included.
      {"net use /password \"my secret\" /persistent:no", "net use /password * /persistent:no"},
      {"tool /password \"abc def", "tool /password * def"},
      // Unquoted values end at the first space, '-' or '/'.
      {"tool -password ab-cd", "tool -password *-cd"},
      {"tool -password    spaced next", "tool -password    * next"},
      {"tool /PWD secret", "tool /PWD *"},
      {"tool /pwd a /pwd b", "tool /pwd * /pwd *"},
      {"tool -pwd x", "tool -pwd *"},
      // A quoted password in front of /user:.
      {"net use z: \\\\srv\\share \"secret\" /user:bob", "net use z: \\\\srv\\share * /user:bob"},
      {"net use z: \"a b\"  /user:bob", "net use z: *  /user:bob"},
      {"mysql \"secret\" /user:bob", "mysql \"secret\" /user:bob"},
      {"\"secret\" /user:bob", "* /user:bob"},
      {"\" /user:bob", "\" /user:bob"},  // a lone quote is no quoted string
      // Nothing after the switch, or a switch in place of the value.
      {"tool /pwd", "tool /pwd"},
      {"tool -p ", "tool -p "},
      {"tool /pwd -x", "tool /pwd -x"},
      {"tool /pwd    ", "tool /pwd    "},
      {"", ""},
      {"nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases) EXPECT_EQ(Mask(c.text), c.masked) << c.text;
  EXPECT_TRUE(FilterHookCapture::Errors().empty());
}

TEST_F(FilterAnonymousTest, SmallOutputIsZeroFilledAndNeverOverrun) {
  const std::string text = "tool /pwd secret tail";
  char out[16];
  memset(out, '#', sizeof(out));
  filter_anonymous(out, 8, text.c_str(), static_cast<int>(text.size()));
  EXPECT_EQ(std::string(out, 8), std::string(8, '\0'));
  EXPECT_EQ(std::string(out + 8, 8), std::string(8, '#'));
  EXPECT_TRUE(FilterHookCapture::ErrorLogged("[FILTER]HidingBack memcpy failed."));
  EXPECT_TRUE(FilterHookCapture::ErrorLogged("[FILTER]memcpy_s failed:34."));

  // The last copy truncates: "tool /pwd *" keeps its first 10 bytes.
  memset(out, '#', sizeof(out));
  filter_anonymous(out, 11, text.c_str(), static_cast<int>(text.size()));
  EXPECT_STREQ(out, "tool /pwd ");
  EXPECT_EQ(out[11], '#');
}

TEST(FilterAnonymousNotInitedTest, LeavesOutputUntouchedAndLogs) {
  FilterHookCapture hooks;
  char out[8] = "kept";
  EXPECT_EQ(filter_anonymous(out, sizeof(out), "x /pwd y", 8), -1);
  EXPECT_STREQ(out, "kept");
  EXPECT_TRUE(FilterHookCapture::ErrorLogged("[FILTER] anonymous not inited."));
}

TEST(FilterAnonymousNotInitedTest, WithoutHooksInitFails) {
  filter_set_hooks(nullptr);
  EXPECT_EQ(filter_anonymous_init(), -1);
}

TEST(FilterHostTest, HostStartUpMasksWithTheImageLog) {
  ASSERT_EQ(filter_host_init(), 0);
  char out[32];
  ASSERT_EQ(filter_anonymous(out, sizeof(out), "tool /pwd secret", 16), 0);
  EXPECT_STREQ(out, "tool /pwd *");
  filter_anonymous_exit();
  EXPECT_EQ(filter_mem_check(), 0);
  filter_set_hooks(nullptr);
}

}  // namespace
