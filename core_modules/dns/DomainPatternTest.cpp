#include "domain_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

namespace korva::dns {
namespace {

TEST(DomainPatternTest, ToRegexEscapesFullStopsAndWidensStars) {
  EXPECT_EQ(DomainPattern::ToRegex("*.corp.lan"), ".*\\.corp\\.lan");
  EXPECT_EQ(DomainPattern::ToRegex("a+b.lan."), "a+b\\.lan\\.");
  EXPECT_EQ(DomainPattern::ToRegex(""), "");
}

TEST(DomainPatternTest, OnlyPureWildcardEntriesUseTheGlobMatcher) {
  std::string error;
  EXPECT_TRUE(DomainPattern::Compile("*.corp-1_x.lan", &error)->IsGlob());
  EXPECT_TRUE(DomainPattern::Compile("*", &error)->IsGlob());
  for (const char* entry : {"a+b.lan", "x?.lan", "(a|b).lan", "[ab].lan", "a{2}.lan", "^a$",
                            "a\\.lan"}) {
    EXPECT_FALSE(DomainPattern::Compile(entry, &error)->IsGlob()) << entry;
  }
  EXPECT_FALSE(DomainPattern::Compile(std::string("a\nb", 3), &error)->IsGlob());
  EXPECT_FALSE(DomainPattern::Compile("(bad.lan", &error).has_value());
  EXPECT_FALSE(error.empty());
}

// The glob matcher and std::regex of the entry's expression agree on a
// generated table of pure-wildcard entries and of names, including names
// with line ends and NUL bytes and names of 253 characters.
TEST(DomainPatternTest, GlobGivesTheVerdictsOfTheRegularExpression) {
  std::mt19937 random(7);
  auto pick = [&](const std::string& alphabet, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) out += alphabet[random() % alphabet.size()];
    return out;
  };
  const std::string kEntryAlphabet = "ab.*";
  const std::string kNameAlphabet = std::string("ab.A\n\r\0-", 8);

  std::vector<std::string> entries = {"*", "**", "*.*", "*.a", "a.*", "a*b", "*.*.*.*.a", "."};
  for (int i = 0; i < 250; ++i) entries.push_back(pick(kEntryAlphabet, 1 + random() % 7));
  std::vector<std::string> names = {"", "a", ".", "a.b", std::string("a\0b", 3), "a\nb", "a\rb",
                                    "a.b\n", "\ra.a"};
  for (int i = 0; i < 250; ++i) names.push_back(pick(kNameAlphabet, random() % 9));

  size_t matches = 0;
  for (const std::string& entry : entries) {
    std::string error;
    std::optional<DomainPattern> glob = DomainPattern::Compile(entry, &error);
    ASSERT_TRUE(glob && glob->IsGlob()) << entry;
    const std::regex regex(DomainPattern::ToRegex(entry), std::regex::ECMAScript);
    for (const std::string& name : names) {
      bool expected = std::regex_match(name, regex);
      matches += expected;
      ASSERT_EQ(glob->Matches(name), expected) << "entry '" << entry << "' name '" << name << "'";
    }
  }
  EXPECT_GT(matches, 0u);

  // Names of 253 characters against entries of at most two stars (more
  // make std::regex itself too slow to serve as the reference).
  std::vector<std::string> long_names = {std::string(253, 'a'),
                                         std::string(251, 'a') + ".b",
                                         std::string(125, 'a') + "\n" + std::string(127, 'a')};
  for (int i = 0; i < 20; ++i) long_names.push_back(pick(kNameAlphabet, 253));
  for (const char* entry : {"*", "*.b", "a*", "*a*", "a*.b", "*.*", "b*", "*\xff"}) {
    std::string error;
    std::optional<DomainPattern> glob = DomainPattern::Compile(entry, &error);
    const std::regex regex(DomainPattern::ToRegex(entry), std::regex::ECMAScript);
    for (const std::string& name : long_names) {
      ASSERT_EQ(glob->Matches(name), std::regex_match(name, regex)) << entry;
    }
  }
}

}  // namespace
}  // namespace korva::dns
