#include "filter/FilterHooks.h"

#include <gtest/gtest.h>

#include "filter/AcDfa.h"
#include "filter/BmSearch.h"
#include "support/FilterHookCapture.h"

namespace {

TEST(FilterHooksTest, WithoutHooksEveryAllocationFails) {
  filter_set_hooks(nullptr);
  EXPECT_EQ(filter_mem_alloc(16), nullptr);
  EXPECT_EQ(filter_mem_calloc(16), nullptr);
  EXPECT_EQ(ac_mem_alloc(16), nullptr);
  EXPECT_EQ(bm_open("abc", 3, 0), nullptr);
  EXPECT_EQ(ac_dfa_open(1), nullptr);
  EXPECT_EQ(filter_log_error("%s", "nowhere"), 0);
  EXPECT_EQ(filter_mem_check(), 0);
}

TEST(FilterHooksTest, AutomatonAndBoyerMooreMemoryIsCountedAndZeroed) {
  FilterHookCapture hooks;
  ac_dfa* dfa = ac_dfa_open(1);
  ASSERT_NE(dfa, nullptr);
  // Every byte of the header comes from the zero-filling allocator.
  EXPECT_EQ(dfa->trans_nodes, 0u);
  EXPECT_EQ(dfa->reserved, 0u);
  ASSERT_EQ(ac_dfa_pattern_add(dfa, "needle", 6, 1, 1), 0);
  ASSERT_EQ(ac_dfa_compile(dfa), 0);
  ac_dfa_close(dfa);
  bm_close(bm_open("needle", 6, 1));
  EXPECT_EQ(filter_mem_check(), 0);
  EXPECT_TRUE(FilterHookCapture::Errors().empty());
}

TEST(FilterHooksTest, LeakIsReportedOnceWithBothCounts) {
  FilterHookCapture hooks;
  void* kept = filter_mem_alloc(8);
  filter_mem_free(filter_mem_alloc(8));
  EXPECT_EQ(filter_mem_check(), -1);
  EXPECT_TRUE(FilterHookCapture::ErrorLogged("Mem error: mem leak, malloc: 2, free: 1\r\n"));
  // The check starts the counts again, so the same leak is not reported twice.
  EXPECT_EQ(filter_mem_check(), 0);
  free(kept);
}

TEST(FilterHooksTest, AutomatonLeftOpenIsALeak) {
  FilterHookCapture hooks;
  ac_dfa* dfa = ac_dfa_open(0);
  ASSERT_EQ(ac_dfa_pattern_add(dfa, "needle", 6, 1, 1), 0);
  ASSERT_EQ(ac_dfa_compile(dfa), 0);
  EXPECT_EQ(filter_mem_check(), -1);
  ac_dfa_close(dfa);
}

}  // namespace
