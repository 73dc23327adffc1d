#include "filter/FilterWildcard.h"

#include <gtest/gtest.h>

namespace {

TEST(FilterWildcardTest, NarrowMatching) {
  struct Case {
    const char* text;
    const char* pattern;
    int expected;
  } cases[] = {
      {"abc", "A*C", 1},       {"abc", "*d", 0},          {"", "*", 1},
      {"", "", 1},             {"", "a", 0},              {"aaab", "*aab", 0},
      {"abc", "abc", 1},       {"abc", "ab", 0},          {"ab", "abc", 0},
      {"a*c", "a*c", 1},       {"report.TXT", "*.txt", 1}, {"abc", "*", 1},
      {"abcbc", "a*bc", 1},    {"abXc", "a*b*c", 1},      {"ÄBC", "äbc", 0},
      {"a.b", "a?b", 0},       {"abc", "***", 1},         {"abc", "a**c", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_wildcard_match(c.text, c.pattern), c.expected)
        << c.text << " ~ " << c.pattern;
  }
  EXPECT_EQ(filter_wildcard_match(nullptr, "*"), 0);
  EXPECT_EQ(filter_wildcard_match("a", nullptr), 0);
}

TEST(FilterWildcardTest, WideMatching) {
  EXPECT_EQ(filter_wildcard_match_w(u"abc", u"A*C"), 1);
  EXPECT_EQ(filter_wildcard_match_w(u"Straße.log", u"*SSE.LOG"), 0);
  EXPECT_EQ(filter_wildcard_match_w(u"Straße.log", u"STRAßE*"), 1);
  EXPECT_EQ(filter_wildcard_match_w(u"aaab", u"*aab"), 0);
  // An empty text matches nothing, not even "*"; an empty pattern neither.
  EXPECT_EQ(filter_wildcard_match_w(u"", u"*"), 0);
  EXPECT_EQ(filter_wildcard_match_w(u"abc", u""), 0);
  // Explicit lengths: the units past them are not looked at.
  EXPECT_EQ(filter_wildcard_match_n(u"abcdef", 3, u"*C", 2), 1);
  EXPECT_EQ(filter_wildcard_match_n(u"abc", 3, u"abcdef", 3), 1);
}

TEST(FilterWildcardTest, LastUnitSearch) {
  const char16_t text[] = u"abcb";
  EXPECT_EQ(filter_wmemrchr(text, 4, u'b'), text + 3);
  EXPECT_EQ(filter_wmemrchr(text, 3, u'b'), text + 1);
  EXPECT_EQ(filter_wmemrchr(text, 4, u'z'), nullptr);
  EXPECT_EQ(filter_wmemrchr(text, 0, u'a'), nullptr);
  EXPECT_EQ(filter_wmemrchr(nullptr, 4, u'a'), nullptr);
}

}  // namespace
