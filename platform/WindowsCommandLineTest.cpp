#include "platform/WindowsCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Argv = std::vector<std::string>;

TEST(WindowsCommandLineTest, SplitsByTheWindowsRules) {
  struct Case {
    std::string line;
    Argv argv;
  };
  const Case cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {"prog  a\tb  ", {"prog", "a", "b"}},
      // The program: quoted up to the closing quote, backslashes plain.
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      {"\"/opt/my tool/run\" --flag", {"/opt/my tool/run", "--flag"}},
      {"\"a\"b c", {"a", "b", "c"}},
      {"C:\\dir\\\"x y", {"C:\\dir\\\"x", "y"}},
      // Arguments.
      {"p \"abc\" d e", {"p", "abc", "d", "e"}},
      {"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
      {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
      {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
      {"p \"\" x", {"p", "", "x"}},
      {"p \"a b", {"p", "a b"}},
      {"p a\"b\"\" c d", {"p", "ab\"", "c", "d"}},
      {"p \"\"\"a\"\"\"", {"p", "\"a\""}},
      // Shell syntax is plain text.
      {"p ;rm -rf / | cat $(id) `x` > out", {"p", ";rm", "-rf", "/", "|", "cat", "$(id)", "`x`",
                                             ">", "out"}},
      {"p \xc3\xa4\xe2\x82\xac \"\xe6\x97\xa5 \xe6\x9c\xac\"",
       {"p", "\xc3\xa4\xe2\x82\xac", "\xe6\x97\xa5 \xe6\x9c\xac"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsCommandLine::ToArgv(c.line), c.argv) << c.line;
  }
}

TEST(WindowsCommandLineTest, FromArgvSplitsBackIntoTheSameArguments) {
  const Argv cases[] = {
      {"prog"},
      {"/opt/my tool/run", "a b", "", "tab\there"},
      {"p", "say \"hi\"", "trail\\", "mid\\\\\"q", "a\\b", "\\\\"},
      {"", "x"},
      {"C:\\dir\\", "C:\\Program Files\\"},
  };
  for (const Argv& argv : cases) {
    const std::string line = WindowsCommandLine::FromArgv(argv);
    EXPECT_EQ(WindowsCommandLine::ToArgv(line), argv) << line;
  }
  EXPECT_EQ(WindowsCommandLine::FromArgv({"/bin/app", "-x", "a b", ""}), "/bin/app -x \"a b\" \"\"");
}

}  // namespace
