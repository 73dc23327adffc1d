#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/Random.h"

namespace {

constexpr uint32_t kMax = 0xFFFFFFFF;

TEST(RandomTest, SecureNumberOfADegenerateRangeIsItsMinimum) {
  struct Case {
    uint32_t min, max, expected;
  };
  for (const Case& c : {Case{5, 5, 5}, Case{5, 0, 5}, Case{9, 3, 9}, Case{kMax, kMax, kMax}}) {
    EXPECT_EQ(Random::GenerateSecurityRandomNumber(c.min, c.max), c.expected);
  }
}

TEST(RandomTest, SecureNumbersStayInTheirRange) {
  std::set<uint32_t> small;
  bool high_bit = false;
  for (int i = 0; i < 2000; ++i) {
    EXPECT_NE(Random::GenerateSecurityRandomNumber(1, kMax), 0u);
    // The whole range: the draw comes back unreduced, high bits included.
    high_bit = high_bit || (Random::GenerateSecurityRandomNumber(0, kMax) >> 31) != 0;
    uint32_t value = Random::GenerateSecurityRandomNumber(10, 13);
    EXPECT_GE(value, 10u);
    EXPECT_LE(value, 13u);
    small.insert(value);
  }
  EXPECT_TRUE(high_bit);
  EXPECT_EQ(small.size(), 4u);
}

TEST(RandomTest, NumbersCoverTheRangeWhicheverBoundComesFirst) {
  struct Case {
    uint32_t a, b, lo, hi;
  };
  // The last two reach beyond the signed 32-bit range.
  for (const Case& c : {Case{10, 3, 3, 10}, Case{3, 10, 3, 10}, Case{7, 7, 7, 7},
                        Case{kMax, kMax - 5, kMax - 5, kMax},
                        Case{0x7FFFFFFE, 0x80000001, 0x7FFFFFFE, 0x80000001}}) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 500; ++i) {
      uint32_t value = Random::GenerateRandomNumber(c.a, c.b);
      ASSERT_GE(value, c.lo);
      ASSERT_LE(value, c.hi);
      seen.insert(value);
    }
    EXPECT_EQ(seen.size(), c.hi - c.lo + 1) << c.a << " " << c.b;
  }
}

TEST(RandomTest, NumberTextsArePaddedToTheDigitsOfTheSecondBound) {
  bool padded = false;
  bool short_text = false;
  for (int i = 0; i < 3000; ++i) {
    std::string text = Random::GenerateRandomNumberString(0, 999);
    ASSERT_EQ(text.size(), 3u) << text;
    padded = padded || text[0] == '0';
    text = Random::GenerateRandomNumberString(100, 5);
    ASSERT_TRUE(text.size() == 1 || text[0] != '0') << text;
    ASSERT_GE(std::stoi(text), 5);
    ASSERT_LE(std::stoi(text), 100);
    short_text = short_text || text.size() == 1;
  }
  EXPECT_TRUE(padded);
  EXPECT_TRUE(short_text);
}

TEST(RandomTest, StringsAreAlphanumericFromAnyThread) {
  EXPECT_EQ(Random::GenerateRandomString(0), "");
  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  for (std::string& text : texts) {
    threads.emplace_back([&text] { text = Random::GenerateRandomString(4096); });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<char> used;
  for (const std::string& text : texts) {
    ASSERT_EQ(text.size(), 4096u);
    for (char c : text) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
      used.insert(c);
    }
  }
  EXPECT_EQ(used.size(), 62u);
  EXPECT_EQ(Random::GenerateRandomString(32).size(), 32u);
}

}  // namespace
