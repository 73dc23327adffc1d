#include "filter/AcStream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filter/AcSerialize.h"
#include "support/FilterHookCapture.h"
#include "support/NaiveMatches.h"

namespace {

// Reports of a stream, with the chunk they came in.
struct StreamReports {
  int64_t chunk_start = 0;
  std::vector<NaiveReport> relative;  // offsets relative to their chunk
  std::vector<NaiveReport> absolute;  // offsets relative to the stream
};

int Collect(void* user_data, uint64_t id, int32_t offset, int32_t len) {
  auto* reports = static_cast<StreamReports*>(user_data);
  reports->relative.emplace_back(id, offset, len);
  reports->absolute.emplace_back(id, static_cast<int32_t>(reports->chunk_start + offset), len);
  return 0;
}

class AcStreamTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (ac_dfa* dfa : opened_) ac_dfa_close(dfa);
    EXPECT_EQ(filter_mem_check(), 0);
  }

  ac_dfa* Build(const std::vector<NaivePattern>& patterns, unsigned is_nfa) {
    ac_dfa* dfa = ac_dfa_open(is_nfa);
    opened_.push_back(dfa);
    for (const auto& p : patterns) {
      ac_dfa_pattern_add(dfa, p.bytes.data(), static_cast<int>(p.bytes.size()), p.id, p.nocase);
    }
    EXPECT_EQ(ac_dfa_compile(dfa), 0);
    return dfa;
  }

  // Feeds `text` in chunks of the given sizes (cycled).
  static StreamReports Stream(const ac_dfa* dfa, const std::string& text,
                              const std::vector<int>& sizes) {
    StreamReports reports;
    ac_stream* stream = ac_stream_open(dfa);
    EXPECT_NE(stream, nullptr);
    size_t next = 0;
    for (size_t i = 0; next < text.size(); ++i) {
      const int len = std::min<int>(sizes[i % sizes.size()], static_cast<int>(text.size() - next));
      reports.chunk_start = static_cast<int64_t>(next);
      EXPECT_EQ(ac_stream_search(dfa, stream, text.data() + next, len, &reports, Collect), 0);
      next += len;
    }
    ac_mem_free(stream);
    return reports;
  }

  FilterHookCapture hooks_;
  std::vector<ac_dfa*> opened_;
};

TEST_F(AcStreamTest, OneByteChunksReportWhatOneSearchReports) {
  const std::vector<NaivePattern> patterns = {
      {"he", 0, true}, {"she", 1, true}, {"his", 2, true}, {"hers", 3, true}};
  const std::string text = "ushers and his sheep";
  for (unsigned is_nfa : {1u, 0u}) {
    const StreamReports reports = Stream(Build(patterns, is_nfa), text, {1});
    EXPECT_EQ(reports.absolute, NaiveMatches(patterns, text));
    // "she" ends in the chunk of its "e": two bytes before that chunk.
    EXPECT_EQ(reports.relative.front(), NaiveReport(1, -2, 3));
  }
}

TEST_F(AcStreamTest, CaseSensitiveMatchAcrossChunksIsVerifiedWithCarriedBytes) {
  for (unsigned is_nfa : {1u, 0u}) {
    const ac_dfa* dfa = Build({{"abc", 7, false}}, is_nfa);
    StreamReports reports;
    ac_stream* stream = ac_stream_open(dfa);
    ac_stream_search(dfa, stream, "xab", 3, &reports, Collect);
    EXPECT_TRUE(reports.relative.empty());
    ac_stream_search(dfa, stream, "cx", 2, &reports, Collect);
    EXPECT_EQ(reports.relative, (std::vector<NaiveReport>{{7, -2, 3}}));

    reports = {};
    ac_stream_search(dfa, stream, "xAb", 3, &reports, Collect);
    ac_stream_search(dfa, stream, "cx", 2, &reports, Collect);
    EXPECT_TRUE(reports.relative.empty());
    ac_mem_free(stream);
  }
}

TEST_F(AcStreamTest, ContinueTakesTheHeadOfTheChunkUpToTheRoot) {
  const ac_dfa* dfa = Build({{"abcd", 1, false}, {"cx", 2, false}}, 1);
  StreamReports reports;
  ac_stream* stream = ac_stream_open(dfa);
  ac_stream_search(dfa, stream, "ab", 2, &reports, Collect);
  int consumed = -5;
  // "abc" then 'x': "cx" is reached over the failure link, then 'y' needs the root.
  EXPECT_EQ(ac_stream_continue(dfa, stream, "cxy", 3, &reports, Collect, &consumed), 0);
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(reports.relative, (std::vector<NaiveReport>{{2, 0, 2}}));
  EXPECT_EQ(stream->state, 0u);
  ac_mem_free(stream);

  const ac_dfa* nocase = Build({{"abcd", 1, true}}, 1);
  stream = ac_stream_open(nocase);
  EXPECT_EQ(ac_stream_continue(nocase, stream, "ab", 2, &reports, Collect, &consumed), 0);
  EXPECT_EQ(consumed, -1);
  ac_mem_free(stream);
}

TEST_F(AcStreamTest, RandomChunksAgreeWithBruteForce) {
  std::mt19937 random(5);
  auto random_text = [&](size_t len) {
    std::string text;
    for (size_t i = 0; i < len; ++i) text += "abAB."[random() % 5];
    return text;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<NaivePattern> patterns;
    const bool all_nocase = round % 2 == 0;
    for (uint64_t id = 0; id < 30; ++id) {
      patterns.push_back({random_text(1 + random() % 9), id, all_nocase || random() % 2 == 0});
    }
    const std::string text = random_text(600);
    const std::vector<int> sizes = {1 + static_cast<int>(random() % 4),
                                    1 + static_cast<int>(random() % 13), 1};
    for (unsigned is_nfa : {1u, 0u}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " nfa " << is_nfa);
      ASSERT_EQ(Stream(Build(patterns, is_nfa), text, sizes).absolute,
                NaiveMatches(patterns, text));
    }
  }
}

TEST_F(AcStreamTest, DeserialisedAutomatonStreamsToo) {
  const std::vector<NaivePattern> patterns = {{"Secret", 1, false}, {"pass", 2, true}};
  const ac_dfa* dfa = Build(patterns, 1);
  const size_t size = ac_dfa_serialized_size(dfa);
  std::vector<uint64_t> buffer((size + 7) / 8);
  ASSERT_EQ(ac_dfa_serialize(dfa, buffer.data(), static_cast<uint32_t>(size)), size);
  ASSERT_EQ(ac_dfa_deserialize(buffer.data(), size), 0);
  const auto* copy = reinterpret_cast<const ac_dfa*>(buffer.data());
  const std::string text = "PASS Secret secret pAsS Secret";
  EXPECT_EQ(Stream(copy, text, {1, 2, 3}).absolute, NaiveMatches(patterns, text));
}

}  // namespace
