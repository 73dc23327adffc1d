#include "file/CommandTextSafety.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "base/StringOperation.h"
#include "korva/sdk/KorvaSdkConstants.h"

namespace {

// While set, the calling thread's allocations fail as when memory runs out.
thread_local bool refuse_allocations = false;

}  // namespace

// Every allocation of this test program comes here (the program's other
// tests see the usual behaviour). The std::nothrow forms are replaced with
// the others, so that every block these deletes free came from malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (refuse_allocations) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) {
  if (void* block = operator new(size, std::nothrow)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

TEST(CommandTextSafetyTest, RefusesShellCharacters) {
  for (const char* safe : {R"(C:\Program Files\x.exe -a)", "", "/usr/bin/tool --flag=1 a,b",
                           "100% ^caret\r", "a.b-c_d+e~f@g[h]{i}"}) {
    EXPECT_TRUE(IsCommandTextSafe(safe)) << safe;
  }
  for (const char* unsafe :
       {"a && b", "a & b", "a | b", "a || b", "echo $HOME", "a; b", "a > out", "a < in",
        "echo `id`", "echo !1", "(sub)", "a )", "# comment", "a\nb", "a * b", "a?",
        R"(say "hi")", "say 'hi'"}) {
    EXPECT_FALSE(IsCommandTextSafe(unsafe)) << unsafe;
  }
}

TEST(CommandTextSafetyTest, ATextThatCannotBeJudgedIsRefused) {
  const std::string command = "/usr/bin/tool --flag=1";
  refuse_allocations = true;
  const bool safe = IsCommandTextSafe(command);
  refuse_allocations = false;
  EXPECT_FALSE(safe);
}

TEST(CommandTextSafetyTest, FilterPatternsHaveTheirDefinedLengths) {
  EXPECT_EQ(PathFilterPattern.size(), 36u);
  EXPECT_EQ(CommandFilterPattern.size(), 35u);
}

// A path passes the path filter when a search finds nothing in it.
TEST(CommandTextSafetyTest, PathFilterPattern) {
  for (const char* passes : {"a..b", "..", R"(C:\dir\file (1).txt)", "a/b*?#'\"", "50%^x\r"}) {
    EXPECT_FALSE(StringOperation::RegexSearch(passes, PathFilterPattern)) << passes;
  }
  for (const char* refused : {R"(..\windows)", "a/../b", "a&b", "a||b", "`x`", "a;b", "$x", "!x",
                              "<x", "x>", "a\nb"}) {
    EXPECT_TRUE(StringOperation::RegexSearch(refused, PathFilterPattern)) << refused;
  }
}
