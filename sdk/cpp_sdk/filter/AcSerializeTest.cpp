#include "filter/AcSerialize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/FilterHookCapture.h"
#include "support/NaiveMatches.h"

namespace {

int Collect(void* user_data, uint64_t id, int32_t offset, int32_t len) {
  static_cast<std::vector<NaiveReport>*>(user_data)->emplace_back(id, offset, len);
  return 0;
}

std::vector<NaiveReport> Search(const ac_dfa* dfa, const std::string& text) {
  std::vector<NaiveReport> reports;
  ac_dfa_search(dfa, text.data(), static_cast<int>(text.size()), &reports, Collect);
  return reports;
}

bool ErrorStartsWith(const std::string& prefix) {
  for (const auto& line : FilterHookCapture::Errors()) {
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

class AcSerializeTest : public ::testing::Test {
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

  // The serialised form in 8-byte aligned storage.
  static std::vector<uint64_t> Serialize(const ac_dfa* dfa) {
    const size_t size = ac_dfa_serialized_size(dfa);
    std::vector<uint64_t> buffer((size + 7) / 8);
    EXPECT_EQ(ac_dfa_serialize(dfa, buffer.data(), static_cast<uint32_t>(size)), size);
    return buffer;
  }

  FilterHookCapture hooks_;
  std::vector<ac_dfa*> opened_;
};

TEST_F(AcSerializeTest, RoundTripGivesTheSameReports) {
  std::mt19937 random(11);
  auto random_text = [&](size_t len) {
    std::string text;
    for (size_t i = 0; i < len; ++i) text += "abcdABCD-x"[random() % 10];
    return text;
  };
  std::vector<NaivePattern> patterns;
  for (uint64_t id = 0; id < 400; ++id) {
    patterns.push_back({random_text(1 + random() % 6), id, random() % 2 == 0});
  }
  const std::string text = random_text(5000);
  for (unsigned is_nfa : {1u, 0u}) {
    for (bool with_case_sensitive : {true, false}) {
      SCOPED_TRACE(testing::Message() << is_nfa << with_case_sensitive);
      auto used = patterns;
      if (!with_case_sensitive) {
        for (auto& p : used) p.nocase = true;
      }
      const ac_dfa* dfa = Build(used, is_nfa);
      const size_t size = ac_dfa_serialized_size(dfa);
      std::vector<uint64_t> buffer = Serialize(dfa);
      ASSERT_EQ(ac_dfa_deserialize(buffer.data(), size), 0);
      const auto* copy = reinterpret_cast<const ac_dfa*>(buffer.data());
      EXPECT_EQ(Search(copy, text), Search(dfa, text));
      EXPECT_EQ(Search(copy, text), NaiveMatches(used, text));
      EXPECT_EQ(ac_dfa_dump(dfa), 1);
      EXPECT_EQ(ac_dfa_dump(copy), 1);
    }
  }
  EXPECT_TRUE(FilterHookCapture::Errors().empty());
}

TEST_F(AcSerializeTest, BufferMustHoldTheWholeForm) {
  const ac_dfa* dfa = Build({{"he", 0, true}, {"she", 1, false}, {"hers", 2, true}}, 1);
  const size_t size = ac_dfa_serialized_size(dfa);
  std::vector<uint64_t> buffer(size / 8 + 1);
  EXPECT_EQ(ac_dfa_serialize(dfa, buffer.data(), static_cast<uint32_t>(size)), size);
  EXPECT_EQ(ac_dfa_serialize(dfa, buffer.data(), static_cast<uint32_t>(size - 1)), 0u);
  EXPECT_TRUE(ErrorStartsWith("[FILTER], Serialize state failed, buf_size["));
  EXPECT_EQ(ac_dfa_serialize(dfa, buffer.data(), 63), 0u);

  buffer = Serialize(dfa);
  FilterHookCapture::Errors().clear();
  EXPECT_EQ(ac_dfa_deserialize(buffer.data(), 63), -1);
  EXPECT_TRUE(FilterHookCapture::Errors().empty());
  EXPECT_EQ(ac_dfa_deserialize(buffer.data(), size - 1), -1);
  // The form is read in place and must be aligned.
  std::vector<uint64_t> shifted(buffer.size() + 1);
  memcpy(reinterpret_cast<uint8_t*>(shifted.data()) + 4, buffer.data(), size);
  EXPECT_EQ(ac_dfa_deserialize(reinterpret_cast<uint8_t*>(shifted.data()) + 4, size), -1);
}

// Offsets of the serialised form.
constexpr size_t kStateArrayField = 32;
constexpr size_t kStateTransTable = 8;
constexpr size_t kStatePatternArray = 24;

struct Corruption {
  const char* line;
  std::function<void(uint8_t* form, size_t size, const ac_dfa* dfa)> apply;
};

uint64_t Get64(const uint8_t* at) {
  uint64_t value;
  memcpy(&value, at, 8);
  return value;
}
void Put64(uint8_t* at, uint64_t value) { memcpy(at, &value, 8); }
void Put32(uint8_t* at, uint32_t value) { memcpy(at, &value, 4); }

int FirstState(const ac_dfa* dfa, const std::function<bool(const ac_state&)>& wanted) {
  for (int i = 0; i < dfa->states; ++i) {
    if (wanted(dfa->state_array[i])) return i;
  }
  return -1;
}

uint8_t* StateRecord(uint8_t* form, int index) {
  return form + Get64(form + kStateArrayField) + 32 * index;
}

TEST_F(AcSerializeTest, CorruptFormsAreRefusedWithTheirLine) {
  // Root: a table over 'H'..'Y'. Case-sensitive patterns keep their bytes.
  const ac_dfa* dfa = Build(
      {{"he", 0, false}, {"she", 1, false}, {"his", 2, true}, {"hers", 3, false}, {"x", 4, true},
       {"y", 5, true}},
      1);
  const int table = FirstState(dfa, [](const ac_state& s) { return s.len > 2; });
  const int with_patterns =
      FirstState(dfa, [](const ac_state& s) { return s.pattern_array != nullptr; });
  ASSERT_GE(table, 0);
  ASSERT_GE(with_patterns, 0);
  const Corruption corruptions[] = {
      {"[FILTER], Deserialize states failed, states:",
       [](uint8_t* form, size_t size, const ac_dfa*) {
         Put64(form + kStateArrayField, (size - 16) & ~size_t{7});
       }},
      {"[FILTER], Deserialize trans_nodes failed, trans_nodes:0",
       [](uint8_t* form, size_t, const ac_dfa*) { Put64(form + 40, 0); }},
      {"[FILTER], Deserialize pattern_buf failed, pattern_buf:",
       [](uint8_t* form, size_t size, const ac_dfa*) { Put64(form + 24, size); }},
      {"[FILTER], Deserialize state trans_table failed, trans_table:",
       [&](uint8_t* form, size_t, const ac_dfa*) {
         uint8_t* record = StateRecord(form, table);
         Put64(record + kStateTransTable, Get64(record + kStateTransTable) + 4);
       }},
      {"[FILTER], Deserialize state pattern_array failed, pattern_array:",
       [&](uint8_t* form, size_t size, const ac_dfa*) {
         Put64(StateRecord(form, with_patterns) + kStatePatternArray, size - 4);
       }},
      {"[FILTER], Deserialize state pattern_array failed, pattern_array:",  // n_patterns
       [&](uint8_t* form, size_t, const ac_dfa*) {
         Put32(form + Get64(StateRecord(form, with_patterns) + kStatePatternArray), 1000);
       }},
      {"[FILTER], Deserialize state pattern failed, patterns[0]:",
       [&](uint8_t* form, size_t size, const ac_dfa*) {
         Put64(form + Get64(StateRecord(form, with_patterns) + kStatePatternArray) + 8, size);
       }},
      {"[FILTER], Deserialize state pattern failed, patterns[0]:",  // an address past the end
       [&](uint8_t* form, size_t, const ac_dfa*) {
         Put64(form + Get64(StateRecord(form, with_patterns) + kStatePatternArray) + 8,
               ~uint64_t{7});
       }},
      {"[FILTER], Deserialize state links failed, state:",  // a failure loop
       [&](uint8_t* form, size_t, const ac_dfa*) {
         Put32(StateRecord(form, with_patterns) + 4, static_cast<uint32_t>(with_patterns));
       }},
      {"[FILTER], Deserialize state links failed, state:",  // a target that is no state
       [&](uint8_t* form, size_t, const ac_dfa* dfa) {
         const uint8_t* record = StateRecord(form, table);
         Put32(form + Get64(record + kStateTransTable), static_cast<uint32_t>(dfa->states));
       }},
      {"[FILTER], Deserialize state links failed, state:",  // a match longer than its path
       [&](uint8_t* form, size_t, const ac_dfa*) {
         const uint64_t array = Get64(StateRecord(form, with_patterns) + kStatePatternArray);
         Put32(form + Get64(form + array + 8) + 12, 40);
       }},
  };
  const size_t size = ac_dfa_serialized_size(dfa);
  for (const auto& corruption : corruptions) {
    SCOPED_TRACE(corruption.line);
    std::vector<uint64_t> buffer = Serialize(dfa);
    corruption.apply(reinterpret_cast<uint8_t*>(buffer.data()), size, dfa);
    FilterHookCapture::Errors().clear();
    EXPECT_EQ(ac_dfa_deserialize(buffer.data(), size), -1);
    EXPECT_TRUE(ErrorStartsWith(corruption.line));
  }
}

TEST_F(AcSerializeTest, DumpNamesTheFirstBadLink) {
  ac_dfa* dfa = Build({{"abcd", 1, true}, {"b", 2, true}, {"c", 3, true}, {"d", 4, true}}, 1);
  EXPECT_EQ(ac_dfa_dump(dfa), 1);
  EXPECT_TRUE(FilterHookCapture::InfoLogged("dfa: states=8 trans_nodes=4 pattern_buf_size=72 "
                                            "is_nfa=1\n"));
  const uint32_t saved = dfa->state_array[1].fail;
  dfa->state_array[1].fail = 99;
  EXPECT_EQ(ac_dfa_dump(dfa), 0);
  EXPECT_TRUE(FilterHookCapture::InfoLogged("len=1 fail=99: unexpected 'fail'!\n"));
  dfa->state_array[1].fail = saved;
  dfa->state_array[0].trans_table[1] = 42;  // root table 'A'..'D', byte 'B'
  EXPECT_EQ(ac_dfa_dump(dfa), 0);
  EXPECT_TRUE(FilterHookCapture::InfoLogged("len=4 trans=B(idx=42): unexpected trans value!\n"));
}

}  // namespace
