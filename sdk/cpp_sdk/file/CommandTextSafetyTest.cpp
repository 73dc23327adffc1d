#include "file/CommandTextSafety.h"

#include <gtest/gtest.h>

#include "base/StringOperation.h"
#include "korva/sdk/KorvaSdkConstants.h"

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
