#include "base/StringOperation.h"

#include <gtest/gtest.h>

#include <climits>

using Pieces = std::vector<std::string>;

TEST(StringOperationTest, SplitKeepsEmptyPieces) {
  struct Case {
    std::string text, separator;
    Pieces pieces;
  } cases[] = {
      {"a,,b", ",", {"a", "", "b"}}, {"", ",", {}},
      {"abc", "", {"abc"}},          {"a--b--", "--", {"a", "b", ""}},
      {",a", ",", {"", "a"}},        {",", ",", {"", ""}},
      {"abc", ";", {"abc"}},
  };
  StringOperation op;
  for (const Case& c : cases) {
    EXPECT_EQ(op.Split(c.text, c.separator), c.pieces) << c.text << " at " << c.separator;
  }
}

TEST(StringOperationTest, SplitCanBeOverridden) {
  struct Whole : StringOperation {
    Pieces Split(const std::string& text, const std::string&) override { return {text}; }
  } whole;
  StringOperation& op = whole;
  EXPECT_EQ(op.Split("a,b", ","), Pieces{"a,b"});
}

TEST(StringOperationTest, JoinWrappedWrapsEveryItem) {
  EXPECT_EQ(StringOperation::JoinWrapped({"a", "b", "c"}, ", ", "'", "'"), "'a', 'b', 'c'");
  EXPECT_EQ(StringOperation::JoinWrapped({"a"}, ",", "[", "]"), "[a]");
  EXPECT_EQ(StringOperation::JoinWrapped({}, ",", "[", "]"), "");
}

TEST(StringOperationTest, RemoveItemRemovesOnlyTheFirstEqualPiece) {
  std::string list = "a;b;a";
  EXPECT_TRUE(StringOperation::RemoveItem(list, "a", ";"));
  EXPECT_EQ(list, "b;a");

  list = "a;b";
  EXPECT_FALSE(StringOperation::RemoveItem(list, "c", ";"));
  EXPECT_EQ(list, "a;b");

  list = "a;;b";
  EXPECT_TRUE(StringOperation::RemoveItem(list, "", ";"));
  EXPECT_EQ(list, "a;b");

  list = "only";
  EXPECT_TRUE(StringOperation::RemoveItem(list, "only", ";"));
  EXPECT_EQ(list, "");
}

TEST(StringOperationTest, ReplaceAllNeverSearchesInsertedText) {
  EXPECT_EQ(StringOperation::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(StringOperation::ReplaceAll("a.b.c", ".", ""), "abc");
  EXPECT_EQ(StringOperation::ReplaceAll("x\\y\\z", "\\", "/"), "x/y/z");
  EXPECT_EQ(StringOperation::ReplaceAll("abc", "d", "e"), "abc");
  // An empty pattern would grow the text forever; it changes nothing.
  EXPECT_EQ(StringOperation::ReplaceAll("abc", "", "x"), "abc");
}

TEST(StringOperationTest, PrefixesAndSuffixes) {
  EXPECT_TRUE(StringOperation::StartsWith("prefix-rest", "prefix"));
  EXPECT_TRUE(StringOperation::StartsWith("abc", ""));
  EXPECT_FALSE(StringOperation::StartsWith("ab", "abc"));
  EXPECT_FALSE(StringOperation::StartsWith("Abc", "abc"));
  EXPECT_TRUE(StringOperation::EndsWith("file.log", ".log"));
  EXPECT_FALSE(StringOperation::EndsWith("og", ".log"));

  EXPECT_EQ(StringOperation::RemovePrefix("aab", "a"), "ab");
  EXPECT_EQ(StringOperation::RemovePrefix("bab", "a"), "bab");
  EXPECT_EQ(StringOperation::RemoveSuffix("file.log.log", ".log"), "file.log");
  EXPECT_EQ(StringOperation::RemoveSuffix("file.txt", ".log"), "file.txt");
}

TEST(StringOperationTest, Padding) {
  EXPECT_EQ(StringOperation::PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(StringOperation::PadLeft("123", 3, '0'), "123");
  EXPECT_EQ(StringOperation::PadLeft("", 2, ' '), "  ");
  EXPECT_EQ(StringOperation::PadRight("ab", 4, '.'), "ab..");
  EXPECT_EQ(StringOperation::PadRight("abcd", 2, '.'), "abcd");
  EXPECT_EQ(StringOperation::PadRight("abcd", -1, '.'), "abcd");
}

TEST(StringOperationTest, TrimRemovesOuterWhiteSpaceOnly) {
  struct Case {
    std::string text, left, right, both;
  } cases[] = {
      {" \t\r\n a b \r\n\t ", "a b \r\n\t ", " \t\r\n a b", "a b"},
      {"\v\fx\f\v", "x\f\v", "\v\fx", "x"},
      {"plain", "plain", "plain", "plain"},
      {" \t\n", "", "", ""},
      {"", "", "", ""},
      // Bytes outside ASCII are no white space, whatever they encode.
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringOperation::TrimLeft(c.text), c.left);
    EXPECT_EQ(StringOperation::TrimRight(c.text), c.right);
    EXPECT_EQ(StringOperation::Trim(c.text), c.both);
    // The same characters as the regular expressions "^\s+" and "\s+$".
    EXPECT_EQ(StringOperation::RegexReplace(c.text, R"(^\s+)", ""), c.left);
    EXPECT_EQ(StringOperation::RegexReplace(c.text, R"(\s+$)", ""), c.right);
  }
}

TEST(StringOperationTest, TrimCopesWithLongTexts) {
  const std::string core = "x" + std::string(1 << 20, 'y') + "x";
  const std::string padded = std::string(1 << 20, ' ') + core + std::string(1 << 20, '\n');
  EXPECT_EQ(StringOperation::Trim(padded), core);
}

TEST(StringOperationTest, RegexOperations) {
  EXPECT_EQ(StringOperation::RegexReplace("a1b22c333", R"(\d+)", "#"), "a#b#c#");
  EXPECT_EQ(StringOperation::RegexReplace("key=value", R"((\w+)=(\w+))", "$2=$1"), "value=key");
  EXPECT_TRUE(StringOperation::RegexMatch("abc123", R"([a-z]+\d+)"));
  EXPECT_FALSE(StringOperation::RegexMatch("abc123!", R"([a-z]+\d+)"));
  EXPECT_TRUE(StringOperation::RegexSearch("abc123!", R"(\d+)"));
  EXPECT_FALSE(StringOperation::RegexSearch("abc", R"(\d)"));
  // No case folding unless the caller asks for it.
  EXPECT_FALSE(StringOperation::RegexMatch("ABC", "abc"));
  EXPECT_TRUE(StringOperation::RegexMatch(
      "ABC", "abc", std::regex_constants::ECMAScript | std::regex_constants::icase));

  const std::string text = "port 8080 open";
  std::smatch found;
  ASSERT_TRUE(StringOperation::RegexSearch(text, R"(port (\d+))", found));
  EXPECT_EQ(found[1].str(), "8080");
  ASSERT_TRUE(StringOperation::RegexMatch(text, R"((\w+) (\d+) (\w+))", found));
  EXPECT_EQ(found[3].str(), "open");
}

TEST(StringOperationTest, BrokenPatternMatchesNothing) {
  const std::string text = "abc";
  std::smatch found;
  EXPECT_FALSE(StringOperation::RegexMatch("(", "("));
  EXPECT_FALSE(StringOperation::RegexSearch(text, "[a-", found));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(StringOperation::RegexReplace("abc", "(", "x"), "abc");
}

TEST(StringOperationTest, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(StringOperation::ToLowerCopy("AbC-1\xC3\x89"), "abc-1\xC3\x89");
  EXPECT_EQ(StringOperation::ToLower("XYZ"), "xyz");
  EXPECT_EQ(StringOperation::ToUpperCopy("abc-1\xC3\xA9"), "ABC-1\xC3\xA9");
  EXPECT_EQ(StringOperation::ToUpperCopyW(u"abc\u00e9\u0436"), u"ABC\u00e9\u0436");
  EXPECT_EQ(StringOperation::ToLowerCopyW(u"ABC\u00c4\u0416"), u"abc\u00c4\u0416");
}

TEST(StringOperationTest, XmlEscapeEscapesFiveCharacters) {
  const std::string once = StringOperation::XmlEscape("<a href=\"x\">'&'</a>");
  EXPECT_EQ(once, "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;");
  EXPECT_EQ(StringOperation::XmlEscape("&lt;"), "&amp;lt;");
  EXPECT_EQ(StringOperation::XmlEscape("plain text"), "plain text");
}

TEST(StringOperationTest, IsDigitsAndToBool) {
  EXPECT_TRUE(StringOperation::IsDigits("0123456789"));
  EXPECT_FALSE(StringOperation::IsDigits(""));
  EXPECT_FALSE(StringOperation::IsDigits("12a"));
  EXPECT_FALSE(StringOperation::IsDigits("-1"));
  EXPECT_FALSE(StringOperation::IsDigits(" 1"));

  for (const char* yes : {"true", "TRUE", "True", "On", "on", "1", "YES", "yes"}) {
    EXPECT_TRUE(StringOperation::ToBool(yes)) << yes;
  }
  for (const char* no : {"", "y", " true", "true ", "0", "false", "off", "2"}) {
    EXPECT_FALSE(StringOperation::ToBool(no)) << no;
  }
}

TEST(StringOperationTest, ParseIntFollowsStoi) {
  struct Case {
    std::string text;
    bool ok;
    int value;
    std::string error;
  } cases[] = {
      {"  -42abc", true, -42, ""},
      {"+17", true, 17, ""},
      {"2147483647", true, INT_MAX, ""},
      {"-2147483648", true, INT_MIN, ""},
      {"abc", false, 5, "invalid stoi argument"},
      {"", false, 5, "invalid stoi argument"},
      {"- 1", false, 5, "invalid stoi argument"},
      {"99999999999", false, 5, "stoi argument out of range"},
      {"2147483648", false, 5, "stoi argument out of range"},
      {"-99999999999999999999999", false, 5, "stoi argument out of range"},
  };
  for (const Case& c : cases) {
    int value = 5;
    std::string error;
    EXPECT_EQ(StringOperation::ParseInt(c.text, value, error), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(StringOperationTest, ParseUInt32) {
  struct Case {
    std::string text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"4294967295", true, 4294967295u},
      {"0", true, 0},
      {" 42", true, 42},
      {"12abc", true, 12},
      {"4294967296", false, 0},
      {"99999999999999999999", false, 0},
      {"-1", false, 0},
      {"1-2", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"1e999", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 7;
    EXPECT_EQ(StringOperation::ParseUInt32(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(StringOperationTest, ParseNonNegativeInt64) {
  EXPECT_EQ(StringOperation::ParseNonNegativeInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StringOperation::ParseNonNegativeInt64("  +15 seconds"), 15);
  EXPECT_EQ(StringOperation::ParseNonNegativeInt64("9223372036854775808"), 0);
  EXPECT_EQ(StringOperation::ParseNonNegativeInt64("-5"), 0);
  EXPECT_EQ(StringOperation::ParseNonNegativeInt64("0"), 0);
  EXPECT_EQ(StringOperation::ParseNonNegativeInt64("none"), 0);
}

TEST(StringOperationTest, BytesToHexListBreaksAfterEverySixteenthItem) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(StringOperation::BytesToHexList(bytes, 4), "0x00, 0x0f, 0xa0, 0xff, ");
  EXPECT_EQ(StringOperation::BytesToHexList(bytes, 0), "");

  std::vector<uint8_t> many(34, 0x11);
  const std::string list = StringOperation::BytesToHexList(many.data(), many.size());
  const std::vector<std::string> lines = StringOperation().Split(list, "\n");
  // Breaks after items 16 and 32: 17 items, then 16, then the last one.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 17u * 6);
  EXPECT_EQ(lines[1].size(), 16u * 6);
  EXPECT_EQ(lines[2], "0x11, ");
  // A break after the very last item when its index is a multiple of 16.
  EXPECT_EQ(StringOperation::BytesToHexList(many.data(), 17).back(), '\n');
}

TEST(StringOperationTest, HexToBytes) {
  EXPECT_EQ(StringOperation::HexToBytes("00A0ff7e"),
            (std::vector<uint8_t>{0x00, 0xa0, 0xff, 0x7e}));
  EXPECT_EQ(StringOperation::HexToBytes(""), std::vector<uint8_t>{});
  EXPECT_EQ(StringOperation::HexToBytes("abc"), std::nullopt);
  EXPECT_EQ(StringOperation::HexToBytes("0g"), std::nullopt);
  EXPECT_EQ(StringOperation::HexToBytes("0 "), std::nullopt);
}
