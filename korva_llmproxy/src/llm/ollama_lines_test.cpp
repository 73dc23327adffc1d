#include "llm/ollama_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace korva {
namespace {

TEST(OllamaLinesTest, LineTest) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {" \t\r\f", false},
      {R"({"model":"llama3","done":false})", true},
      {R"({"model":"llama3","message":{"role":"assistant"}} )", true},
      {R"({"model":5,"message":{}})", false},
      {R"({"model":"llama3"})", false},
      {R"({"model":"llama3","done":)", false},
      {R"(["model","done"])", false},
      {R"({"model":"llama3","done":true} {})", false},
  };
  for (const auto& [line, passes] : cases) EXPECT_EQ(ollama::is_answer_line(line), passes) << line;
}

TEST(OllamaLinesTest, ABodyMatchesWhenAnyLinePasses) {
  // As the handler applies the test: a blank first line, then an answer.
  const std::string body = "\n" R"({"model":"llama3","done":true})";
  bool any = false;
  size_t start = 0;
  while (start <= body.size()) {
    const size_t end = std::min(body.find('\n', start), body.size());
    any = any || ollama::is_answer_line(std::string_view(body).substr(start, end - start));
    start = end + 1;
  }
  EXPECT_TRUE(any);
}

TEST(OllamaLinesTest, ToolCallLookup) {
  const nlohmann::json with = nlohmann::json::parse(
      R"({"role":"assistant","tool_calls":[{"function":{"name":"f","arguments":{}}}]})");
  ASSERT_TRUE(ollama::tool_calls_of(with));
  EXPECT_EQ((*ollama::tool_calls_of(with))[0]["function"]["name"], "f");
  EXPECT_FALSE(ollama::tool_calls_of(nlohmann::json::parse(R"({"role":"assistant"})")));
}

}  // namespace
}  // namespace korva
