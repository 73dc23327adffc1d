#include "filter/BmSearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/FilterHookCapture.h"

namespace {

class BmSearchTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(filter_mem_check(), 0); }

  FilterHookCapture hooks_;
};

// offset, or -1 when not found.
int Find(const bm_ctx* ctx, const std::string& text) {
  int result[2] = {-7, -7};
  bm_search(ctx, text.data(), static_cast<int>(text.size()), result);
  return result[1] == 1 ? result[0] : -1;
}

TEST_F(BmSearchTest, PatternLengthLimits) {
  const std::string long_pattern(1025, 'x');
  bm_ctx* ctx = bm_open(long_pattern.data(), 1024, 0);
  EXPECT_NE(ctx, nullptr);
  bm_close(ctx);
  EXPECT_EQ(bm_open(long_pattern.data(), 1025, 0), nullptr);
  EXPECT_EQ(bm_open(long_pattern.data(), 0, 0), nullptr);
  // The length is taken as 16 bits: 65536 + 3 opens a 3-byte pattern.
  ctx = bm_open(long_pattern.data(), 65536 + 3, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->length, 3);
  bm_close(ctx);
  bm_close(nullptr);
}

TEST_F(BmSearchTest, ReportsTheFirstOccurrenceOnly) {
  struct Case {
    const char* pattern;
    int nocase;
    const char* text;
    int expected;
  } cases[] = {
      {"ABC", 1, "xxabcabc", 2},  {"ABC", 0, "xxabcabc", -1}, {"abc", 0, "xxabcabc", 2},
      {"abcd", 0, "abc", -1},     {"ab", 0, "xabab", 1},      {"aaa", 0, "aaaaaa", 0},
      {"needle", 1, "NEEDLE", 0}, {"x", 0, "", -1},           {"ab!", 1, "AB!", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bm_ctx* ctx = bm_open(c.pattern, static_cast<unsigned>(strlen(c.pattern)), c.nocase);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(Find(ctx, c.text), c.expected);
    bm_close(ctx);
  }
}

// Periodic patterns over a two-letter alphabet stress the good-suffix table.
TEST_F(BmSearchTest, AgreesWithFindOnRandomTexts) {
  std::mt19937 random(3);
  auto random_text = [&](size_t len) {
    std::string text;
    for (size_t i = 0; i < len; ++i) text += "ab"[random() % 2];
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::string pattern = random_text(1 + random() % 12);
    const std::string text = random_text(random() % 200);
    bm_ctx* ctx = bm_open(pattern.data(), static_cast<unsigned>(pattern.size()), 0);
    ASSERT_NE(ctx, nullptr);
    const size_t expected = text.find(pattern);
    ASSERT_EQ(Find(ctx, text), expected == std::string::npos ? -1 : static_cast<int>(expected))
        << pattern << " in " << text;
    bm_close(ctx);
  }
}

class BmSerializeTest : public BmSearchTest {
 protected:
  void SetUp() override {
    ctx_ = bm_open("AbCab", 5, 1);
    ASSERT_NE(ctx_, nullptr);
    size_ = bm_serialized_size(ctx_);
    // 528 + 5 rounded up to 536, then 10 bytes of shifts, rounded up to 552.
    ASSERT_EQ(size_, 552u);
    buffer_.assign(size_ / 8 + 1, 0);  // one spare 8-byte word in front
    ASSERT_EQ(bm_serialize(Base(), Target(), ctx_), size_);
  }
  void TearDown() override {
    bm_close(ctx_);
    BmSearchTest::TearDown();
  }
  uint8_t* Base() { return reinterpret_cast<uint8_t*>(buffer_.data()); }
  bm_ctx* Target() { return reinterpret_cast<bm_ctx*>(Base() + 8); }
  uint64_t StoredOffset() {
    uint64_t offset = 0;
    memcpy(&offset, &Target()->good_suffix, sizeof(offset));
    return offset;
  }
  void StoreOffset(uint64_t offset) { memcpy(&Target()->good_suffix, &offset, sizeof(offset)); }

  bm_ctx* ctx_ = nullptr;
  size_t size_ = 0;
  std::vector<uint64_t> buffer_;
};

TEST_F(BmSerializeTest, DeserialisedContextFindsTheSameOffsets) {
  EXPECT_EQ(StoredOffset(), 8u + 536u);
  ASSERT_EQ(bm_deserialize(Target(), Base(), size_ + 8), 0);
  for (const std::string text : {"xxabcabxx", "abcaabcab", "ABCA", "zzzzzzzzzzzzABCAB"}) {
    EXPECT_EQ(Find(Target(), text), Find(ctx_, text)) << text;
  }
}

TEST_F(BmSerializeTest, ContextOutsideTheBufferIsRefused) {
  // One byte short of the good-suffix table's end.
  EXPECT_EQ(bm_deserialize(Target(), Base(), 8 + 536 + 10 - 1), -1);
  // Head or pattern past the end.
  EXPECT_EQ(bm_deserialize(Target(), Base(), 8 + 528 + 4), -1);
  const uint64_t good = StoredOffset();
  for (uint64_t bad : {uint64_t{0}, uint64_t{size_ + 8}, uint64_t{1} << 40, good + 1}) {
    StoreOffset(bad);
    EXPECT_EQ(bm_deserialize(Target(), Base(), size_ + 8), -1) << bad;
  }
  StoreOffset(good);
  // A shift of 0 would stall the search.
  reinterpret_cast<uint16_t*>(Base() + good)[2] = 0;
  EXPECT_EQ(bm_deserialize(Target(), Base(), size_ + 8), -1);
}

}  // namespace
