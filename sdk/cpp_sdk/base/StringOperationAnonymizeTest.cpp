#include <gtest/gtest.h>

#include "base/StringOperation.h"
#include "filter/FilterAnonymous.h"
#include "support/FilterHookCapture.h"

namespace {

TEST(StringOperationAnonymizeTest, MasksOnceInitialised) {
  FilterHookCapture hooks;
  const std::string line = "mysql -u root -psecret";
  EXPECT_EQ(StringOperation::Anonymize(line), line);
  EXPECT_TRUE(FilterHookCapture::ErrorLogged("[FILTER] anonymous not inited."));

  ASSERT_EQ(filter_anonymous_init(), 0);
  EXPECT_EQ(StringOperation::Anonymize(line), "mysql -u root -p*");
  EXPECT_EQ(StringOperation::Anonymize(""), "");
  filter_anonymous_exit();
}

TEST(StringOperationAnonymizeTest, WildcardWrappers) {
  StringOperation op;
  EXPECT_TRUE(op.WildcardMatch("Report.TXT", "report*.txt"));
  EXPECT_FALSE(op.WildcardMatch("aaab", "*aab"));
  EXPECT_TRUE(op.WildcardMatch("", "*"));
  EXPECT_TRUE(op.WildcardMatchW(u"Report.TXT", u"*.txt"));
  EXPECT_FALSE(op.WildcardMatchW(u"", u"*"));
}

}  // namespace
