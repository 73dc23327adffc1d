#include "korva/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace korva {
namespace {

TEST(Utf8Test, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xED\x9F\xBF", true},           // U+D7FF
      {"\x80", false},                  // stray continuation
      {"\xC3", false},                  // truncated
      {"\xE2\x82", false},
      {"\xC0\x80", false},              // over-long
      {"\xE0\x80\x80", false},
      {"\xF0\x80\x80\x80", false},
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3\x28", false},              // bad continuation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(to_utf8_lossy(c.text), c.text);
    }
  }
}

TEST(Utf8Test, LossyConversionReplacesEachIllFormedSequenceOnce) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(to_utf8_lossy("a\xFF" "b"), "a" + fffd + "b");
  EXPECT_EQ(to_utf8_lossy("\xE2\x82" "x"), fffd + "x");          // truncated: one mark
  EXPECT_EQ(to_utf8_lossy("\xF0\x9F\x98"), fffd);                 // truncated at the end
  EXPECT_EQ(to_utf8_lossy("\xC0\x80"), fffd + fffd);              // over-long: two marks
  EXPECT_EQ(to_utf8_lossy("\xED\xA0\x80"), fffd + fffd + fffd);  // surrogate
}

}  // namespace
}  // namespace korva
