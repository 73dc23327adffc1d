#include "platform/LogText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(LogTextTest, ControlCharactersAreEscapedAndTheRestKept) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name.example", "plain name.example"},
      {"a\r\n[llmproxy] forged line", "a\\x0d\\x0a[llmproxy] forged line"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"tab\tstays", "tab\tstays"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"next\xC2\x85line", "next\\u0085line"},
      {"caf\xC3\xA9 \xE2\x80\xA8", "caf\xC3\xA9 \xE2\x80\xA8"},
      {"cut \xC2", "cut \xC2"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(LogText::Escaped(text), escaped) << text;
}
