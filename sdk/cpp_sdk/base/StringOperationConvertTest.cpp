#include "base/StringOperation.h"

#include <gtest/gtest.h>

namespace {

const std::string kMixedUtf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
const std::u16string kMixedUtf16 = u"a\u00e9\u20ac\U0001F600z";

}  // namespace

TEST(StringOperationConvertTest, RoundTripsValidText) {
  EXPECT_EQ(StringOperation::Utf8ToWString(kMixedUtf8), kMixedUtf16);
  EXPECT_EQ(StringOperation::WStringToUtf8(kMixedUtf16), kMixedUtf8);
  EXPECT_EQ(StringOperation::Utf8ToWString(""), u"");
  EXPECT_EQ(StringOperation::WStringToUtf8(u""), "");

  // The boundaries of every sequence length.
  const std::string edges =
      "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
  const std::u16string wide = StringOperation::Utf8ToWString(edges);
  EXPECT_EQ(wide, u"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF");
  EXPECT_EQ(StringOperation::WStringToUtf8(wide), edges);
}

TEST(StringOperationConvertTest, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"lone continuation", "a\x80z", u"a\ufffdz"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", u"\ufffd\ufffd\ufffd\ufffd"},
      {"overlong slash", "\xC0\xAF", u"\ufffd\ufffd"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\ufffd\ufffd\ufffd"},
      {"overlong four bytes", "\xF0\x80\x80\xAF", u"\ufffd\ufffd\ufffd\ufffd"},
      {"encoded surrogate", "\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
      {"truncated at the end", "a\xE2\x82", u"a\ufffd"},
      {"truncated before ASCII", "\xF0\x9F\x98z", u"\ufffdz"},
      {"two truncated sequences", "\xE2\x82\xE2\x82\xAC", u"\ufffd\u20ac"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringOperation::Utf8ToWString(c.utf8), c.wide) << c.what;
  }
}

TEST(StringOperationConvertTest, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {"lone high", std::u16string{u'a', char16_t(0xD83D), u'b'}, "a" + replacement + "b"},
      {"lone low", std::u16string{char16_t(0xDE00)}, replacement},
      {"high at the end", std::u16string{u'a', char16_t(0xD83D)}, "a" + replacement},
      {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
       replacement + replacement},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringOperation::WStringToUtf8(c.wide), c.utf8) << c.what;
  }
}

TEST(StringOperationConvertTest, InputEndsAtTheFirstNul) {
  EXPECT_EQ(StringOperation::Utf8ToWString(std::string("ab\0cd", 5)), u"ab");
  EXPECT_EQ(StringOperation::WStringToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(StringOperation::AnsiToUtf8(std::string("\0x", 2)), "");
}

TEST(StringOperationConvertTest, CodePages) {
  for (uint32_t code_page : {CP_ACP, CP_OEMCP, CP_THREAD_ACP, CP_UTF8}) {
    EXPECT_EQ(StringOperation::MultiByteToWString(kMixedUtf8, code_page), kMixedUtf16);
    EXPECT_EQ(StringOperation::WStringToMultiByte(kMixedUtf16, code_page), kMixedUtf8);
  }
  // Code pages the system does not know give empty texts.
  EXPECT_EQ(StringOperation::MultiByteToWString("abc", 12345), u"");
  EXPECT_EQ(StringOperation::WStringToMultiByte(u"abc", 12345), "");
}

TEST(StringOperationConvertTest, AnsiIsUtf8) {
  EXPECT_EQ(StringOperation::AnsiToWString(kMixedUtf8), kMixedUtf16);
  EXPECT_EQ(StringOperation::WStringToAnsi(kMixedUtf16), kMixedUtf8);
  EXPECT_EQ(StringOperation::AnsiToUtf8(kMixedUtf8), kMixedUtf8);
  EXPECT_EQ(StringOperation::Utf8ToAnsi(kMixedUtf8), kMixedUtf8);
  // Both go through UTF-16, so ill-formed bytes come out replaced.
  EXPECT_EQ(StringOperation::AnsiToUtf8("a\xFFz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(StringOperation::Utf8ToAnsi("a\xC3"), "a\xEF\xBF\xBD");
}
