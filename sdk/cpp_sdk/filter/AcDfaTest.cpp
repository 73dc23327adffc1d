#include "filter/AcDfa.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "support/FilterHookCapture.h"
#include "support/NaiveMatches.h"

namespace {

using Report = NaiveReport;
using Pattern = NaivePattern;

int Collect(void* user_data, uint64_t id, int32_t offset, int32_t len) {
  static_cast<std::vector<Report>*>(user_data)->emplace_back(id, offset, len);
  return 0;
}

int StopAtFirst(void* user_data, uint64_t id, int32_t offset, int32_t len) {
  Collect(user_data, id, offset, len);
  return 1;
}

class AcDfaTest : public ::testing::Test {
 protected:
  void SetUp() override { ac_lib_init(); }
  void TearDown() override {
    for (ac_dfa* dfa : opened_) ac_dfa_close(dfa);
    EXPECT_EQ(filter_mem_check(), 0);
  }

  ac_dfa* Build(const std::vector<Pattern>& patterns, unsigned is_nfa) {
    ac_dfa* dfa = ac_dfa_open(is_nfa);
    EXPECT_NE(dfa, nullptr);
    opened_.push_back(dfa);
    for (const auto& p : patterns) {
      EXPECT_EQ(ac_dfa_pattern_add(dfa, p.bytes.data(), static_cast<int>(p.bytes.size()), p.id,
                                   p.nocase ? 1 : 0),
                0);
    }
    EXPECT_EQ(ac_dfa_compile(dfa), 0);
    return dfa;
  }

  static std::vector<Report> Search(const ac_dfa* dfa, const std::string& text) {
    std::vector<Report> reports;
    EXPECT_EQ(ac_dfa_search(dfa, text.data(), static_cast<int>(text.size()), &reports, Collect),
              0);
    return reports;
  }

  FilterHookCapture hooks_;
  std::vector<ac_dfa*> opened_;
};

const std::vector<Pattern> kUshers = {
    {"he", 0, true}, {"she", 1, true}, {"his", 2, true}, {"hers", 3, true}};

TEST_F(AcDfaTest, UshersReportsLongerMatchFirstInBothModes) {
  const std::vector<Report> expected = {{1, 1, 3}, {0, 2, 2}, {3, 2, 4}};
  for (unsigned is_nfa : {1u, 0u}) {
    SCOPED_TRACE(is_nfa);
    EXPECT_EQ(Search(Build(kUshers, is_nfa), "uSHErs"), expected);
  }
}

TEST_F(AcDfaTest, CaseSensitivePatternIsVerifiedExactly) {
  for (unsigned is_nfa : {1u, 0u}) {
    SCOPED_TRACE(is_nfa);
    EXPECT_TRUE(Search(Build({{"abc", 5, false}}, is_nfa), "xABCx").empty());
    EXPECT_EQ(Search(Build({{"abc", 5, true}}, is_nfa), "xABCx"),
              (std::vector<Report>{{5, 1, 3}}));
    // Same folded bytes, one of each kind: both share a state.
    EXPECT_EQ(Search(Build({{"abc", 1, false}, {"ABC", 2, true}}, is_nfa), "abc ABC"),
              (std::vector<Report>{{1, 0, 3}, {2, 0, 3}, {2, 4, 3}}));
  }
}

TEST_F(AcDfaTest, CallbackCanStopTheSearch) {
  const ac_dfa* dfa = Build(kUshers, 1);
  std::vector<Report> reports;
  EXPECT_EQ(ac_dfa_search(dfa, "ushers", 6, &reports, StopAtFirst), 1);
  EXPECT_EQ(reports, (std::vector<Report>{{1, 1, 3}}));
}

TEST_F(AcDfaTest, EmptyPatternFailsTheCompilation) {
  ac_dfa* dfa = ac_dfa_open(1);
  ASSERT_EQ(ac_dfa_pattern_add(dfa, "ab", 2, 1, 1), 0);
  ASSERT_EQ(ac_dfa_pattern_add(dfa, "", 0, 2, 1), 0);
  EXPECT_EQ(ac_dfa_compile(dfa), -1);
  // A failed automaton stays unusable until it is closed.
  EXPECT_EQ(ac_dfa_compile(dfa), -1);
  std::vector<Report> reports;
  EXPECT_EQ(ac_dfa_search(dfa, "ab", 2, &reports, Collect), 0);
  EXPECT_TRUE(reports.empty());
  ac_dfa_close(dfa);
}

TEST_F(AcDfaTest, BadPatternsAreRefused) {
  ac_dfa* dfa = ac_dfa_open(1);
  const std::string huge(32744, 'x');
  EXPECT_EQ(ac_dfa_pattern_add(dfa, huge.data(), 32744, 1, 1), -1);
  EXPECT_EQ(ac_dfa_pattern_add(dfa, huge.data(), 32743, 1, 1), 0);
  EXPECT_EQ(ac_dfa_pattern_add(dfa, nullptr, 3, 2, 1), -1);
  EXPECT_EQ(ac_dfa_pattern_add(dfa, "abc", -1, 2, 1), -1);
  ASSERT_EQ(ac_dfa_compile(dfa), 0);
  EXPECT_EQ(ac_dfa_pattern_add(dfa, "late", 4, 3, 1), -1);
  EXPECT_TRUE(FilterHookCapture::ErrorLogged("[ac_log]: ac_dfa_pattern_add compiler is NULL."));
  ac_dfa_close(dfa);
}

TEST_F(AcDfaTest, NoPatternsMatchNothing) {
  for (unsigned is_nfa : {1u, 0u}) EXPECT_TRUE(Search(Build({}, is_nfa), "anything").empty());
}

TEST_F(AcDfaTest, TwoSegmentsAreScannedAsOneText) {
  for (bool nocase : {true, false}) {
    SCOPED_TRACE(nocase);
    const ac_dfa* dfa = Build({{"cd", 9, nocase}, {"ab", 8, nocase}, {"ef", 7, nocase}}, 1);
    auto scan = [&](const char* first, const char* second) {
      std::vector<Report> reports;
      ac_segments_request request = {first,    first ? static_cast<int32_t>(strlen(first)) : 0,
                                     second,   static_cast<int32_t>(strlen(second)),
                                     &reports, Collect};
      EXPECT_EQ(ac_dfa_search_segments(dfa, &request), 0);
      return reports;
    };
    EXPECT_EQ(scan("abc", "def"), (std::vector<Report>{{8, 0, 2}, {9, 2, 2}, {7, 4, 2}}));
    // The part in the first segment is verified as well.
    EXPECT_EQ(scan("abC", "def").size(), nocase ? 3u : 2u);
    EXPECT_EQ(scan(nullptr, "def"), (std::vector<Report>{{7, 1, 2}}));
  }
  EXPECT_EQ(ac_dfa_search_segments(opened_.back(), nullptr), -1);
}

int Print(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  FilterHookCapture::Infos().push_back(line);
  return 0;
}

TEST_F(AcDfaTest, StatisticsCountOpenAutomataAndStateLengths) {
  ac_stats_reset();
  // Root with three transitions (a table of 'A'..'C'), and three states of one.
  Build({{"ax", 1, true}, {"b", 2, true}, {"c", 3, true}}, 1);
  opened_.push_back(ac_dfa_open(1));  // open, never compiled
  FilterHookCapture::Infos().clear();
  ac_stats_print(Print);
  ac_dfa_close(ac_dfa_open(1));
  const auto& lines = FilterHookCapture::Infos();
  ASSERT_EQ(lines.size(), 258u);
  EXPECT_EQ(lines[0], "\nNo. DFAs = 2.\n");
  EXPECT_EQ(lines[1], "\tband_len=0 band_count=3\n");
  EXPECT_EQ(lines[2], "\tband_len=1 band_count=1\n");
  EXPECT_EQ(lines[4], "\tband_len=3 band_count=1\n");
}

// Many patterns: the nodes of the first two levels get wide bands that grow
// in both directions, so bands move, band blocks fill up and are compacted;
// deeper levels use a small alphabet so that matches overlap a lot.
TEST_F(AcDfaTest, RandomPatternsAgreeWithBruteForceInBothModes) {
  std::mt19937 random(7);
  auto random_text = [&](size_t len, int alphabet) {
    std::string text;
    for (size_t i = 0; i < len; ++i) {
      const int pick = static_cast<int>(random() % alphabet);
      text += alphabet <= 6 ? "abcABC"[pick] : static_cast<char>('0' + pick);
    }
    return text;
  };
  std::vector<Pattern> patterns;
  for (uint64_t id = 0; id < 20000; ++id) {
    std::string bytes = random_text(1, 70) + random_text(1, 40) + random_text(random() % 5, 6);
    patterns.push_back({bytes, id, random() % 3 != 0});
  }
  std::string text;
  while (text.size() < 40000) {
    text += random_text(1 + random() % 3, 70) + random_text(random() % 8, 6);
  }
  const auto expected = NaiveMatches(patterns, text);
  ASSERT_GT(expected.size(), 10000u);
  for (unsigned is_nfa : {1u, 0u}) {
    SCOPED_TRACE(is_nfa);
    EXPECT_EQ(Search(Build(patterns, is_nfa), text), expected);
  }
}

}  // namespace
