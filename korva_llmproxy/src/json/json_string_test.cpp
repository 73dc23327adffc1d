#include "json/json_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korva {
namespace {

// Every text is written as nlohmann's compact dump with replacement writes it.
TEST(JsonStringTest, TextsAreWrittenAsNlohmannWritesThem) {
  const std::vector<std::string> texts = {
      "",
      "plain text",
      "quote \" backslash \\ slash /",
      std::string("controls \x01\x08\x09\x0A\x0C\x0D\x1F end", 18),
      std::string("nul \0 inside", 12),
      "delete \x7F stays",
      "caf\xC3\xA9, \xE2\x82\xAC and \xF0\x9F\x98\x80",
      "stray \xFF byte",
      "continuation \x80 alone",
      "cut \xE2\x82",
      "over-long \xC0\xAF slash",
      "surrogate \xED\xA0\x80 half",
      "above \xF4\x90\x80\x80 range",
      "\xC3\x28 second byte bad, \"quoted\"\n",
  };
  for (const std::string& text : texts) {
    std::string out = "[";
    append_json_string(out, text);
    EXPECT_EQ(out, "[" + nlohmann::json(text).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace))
        << text;
  }
}

}  // namespace
}  // namespace korva
