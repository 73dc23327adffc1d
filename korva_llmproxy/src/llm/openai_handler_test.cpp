#include "llm/openai_handler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korva {
namespace {

constexpr char kChatRequest[] = R"({"model":"gpt-x","messages":[{"role":"user","content":"hi"}]})";

struct Case {
  const char* what;
  uint16_t status;
  std::string request;
  std::string response;
  bool matches;
  std::optional<std::string> model;
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
};

TEST(OpenAiHandlerTest, MatchesAndExtracts) {
  const std::string stream =
      "data: {\"id\":\"1\",\"model\":\"gpt-a\",\"choices\":[{\"delta\":{}}],\"usage\":null}\n\n"
      "data: {\"id\":\"2\",\"model\":\"gpt-b\",\"choices\":[{\"delta\":{}}],\"usage\":null}\n\n"
      ": keep-alive comment\n"
      "event: message\n"
      "data: {\"id\":\"3\",\"choices\":[],\"usage\":{\"prompt_tokens\":21,\"completion_tokens\":8}}\n\n"
      "data: [DONE]\n";
  const Case cases[] = {
      {"one JSON answer", 200, kChatRequest,
       R"({"choices":[],"model":"gpt-x","usage":{"prompt_tokens":12,"completion_tokens":5}})", true,
       "gpt-x", 12, 5},
      {"status 201", 201, kChatRequest, R"({"choices":[],"model":"gpt-x"})", false, "gpt-x",
       std::nullopt, std::nullopt},
      {"request is an array", 200, "[1]", R"({"choices":[]})", false, std::nullopt, std::nullopt,
       std::nullopt},
      {"request not JSON", 200, "model", R"({"choices":[]})", false, std::nullopt, std::nullopt,
       std::nullopt},
      {"empty request", 200, "", R"({"choices":[]})", false, std::nullopt, std::nullopt,
       std::nullopt},
      {"request with messages only", 200, R"({"messages":null})", R"({"usage":null})", true,
       std::nullopt, std::nullopt, std::nullopt},
      {"stream with totals at the end", 200, kChatRequest, stream, true, "gpt-b", 21, 8},
      {"two usage objects keep the larger", 200, kChatRequest,
       "{\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":9}}\n"
       "{\"choices\":[],\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":2}}\n",
       true, std::nullopt, 7, 9},
      {"zero counts", 200, kChatRequest,
       R"({"choices":[],"usage":{"prompt_tokens":0,"completion_tokens":0}})", true, std::nullopt,
       std::nullopt, std::nullopt},
      {"only data", 200, kChatRequest,
       R"({"data":{"model":"m2","usage":{"input_tokens":7,"output_tokens":3}}})", false, "m2", 7,
       3},
      {"null model does not fall back to data", 200, kChatRequest,
       R"({"choices":[],"model":null,"data":{"model":"m2"}})", true, std::nullopt, std::nullopt,
       std::nullopt},
      {"fractional and negative counts", 200, kChatRequest,
       R"({"usage":{"prompt_tokens":12.5,"input_tokens":4,"completion_tokens":-3}})", true,
       std::nullopt, std::nullopt, std::nullopt},
      {"fallback names", 200, kChatRequest,
       R"({"usage":{"input_tokens":4,"output_tokens":6}})", true, std::nullopt, 4, 6},
      {"array body on one line", 200, kChatRequest, "[{\"choices\":[],\"model\":\"whole\"}]",
       false, std::nullopt, std::nullopt, std::nullopt},
      {"array body read by lines", 200, kChatRequest,
       "[{\"choices\":[],\"model\":\"first\"},\n{\"choices\":[],\"model\":\"line\"}\n]", true,
       "line", std::nullopt, std::nullopt},
      {"empty answer", 200, kChatRequest, "", false, std::nullopt, std::nullopt, std::nullopt},
  };
  const OpenAiHandler handler;
  for (const Case& c : cases) {
    LlmExchange exchange;
    exchange.response_status = c.status;
    exchange.request_body = c.request;
    exchange.response_body = c.response;
    EXPECT_EQ(handler.matches(exchange), c.matches) << c.what;
    Flow flow;
    handler.extract(exchange, flow);
    EXPECT_EQ(flow.model, c.model) << c.what;
    EXPECT_EQ(flow.input_tokens, c.input_tokens) << c.what;
    EXPECT_EQ(flow.output_tokens, c.output_tokens) << c.what;
  }
  EXPECT_EQ(handler.name(), "OpenAI");
}

TEST(OpenAiHandlerTest, AZeroCountLeavesWhatTheFlowHeld) {
  LlmExchange exchange;
  exchange.response_body = R"({"usage":{"prompt_tokens":0,"completion_tokens":4}})";
  Flow flow;
  flow.input_tokens = 9;
  OpenAiHandler().extract(exchange, flow);
  EXPECT_EQ(flow.input_tokens, 9u);
  EXPECT_EQ(flow.output_tokens, 4u);
}

TEST(OpenAiHandlerTest, TrimsAsciiWhiteSpaceOnly) {
  EXPECT_EQ(openai::trim_ascii_whitespace("\t\n\f\r x \r\n"), "x");
  EXPECT_EQ(openai::trim_ascii_whitespace("\v x"), "\v x");
  EXPECT_EQ(openai::trim_ascii_whitespace(" \t "), "");
}

}  // namespace
}  // namespace korva
