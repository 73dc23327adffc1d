#include "llm/interceptor.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "llm/ollama_handler.h"
#include "llm/openai_handler.h"
#include "support/AsioRun.h"
#include "support/FakeScreeningServices.h"
#include "support/ModuleLog.h"

namespace korva {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

const asio::ip::tcp::endpoint kPeer(asio::ip::make_address("127.0.0.1"), 40000);
const std::string kChatRequest = R"({"model":"gpt-x","messages":[{"role":"user","content":"hi"}]})";
const std::string kUrl = "https://llm.test/v1/chat/completions";

vex::AgentIdentityInfo Agent() {
  vex::AgentIdentityInfo agent;
  agent.agent_type = "coder";
  agent.device_id = "dev-1";
  return agent;
}

class LlmInterceptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModuleLog().Clear();
    services_->agent = Agent();
  }

  std::unique_ptr<LlmInterceptor> Make() {
    LlmInterceptor::Handlers handlers;
    handlers.push_back(std::make_unique<OpenAiHandler>());
    handlers.push_back(std::make_unique<OllamaHandler>());
    return LlmInterceptor::with_handlers(std::move(handlers),
                                         {services_, io_.get_executor(), std::chrono::seconds(5)});
  }

  // One exchange through a fresh copy of the hook: the flow it filled.
  Flow Exchange(const std::string& request_body, unsigned status, const std::string& answer,
                const std::string& url = kUrl) {
    std::unique_ptr<Interceptor> hook = Make()->box_clone();
    UpstreamRequest request;
    request.url = *TargetUrl::parse(url);
    request.message = HttpRequest(http::verb::post, request.url.path_and_query, 11);
    Flow flow = flow_data::new_flow("F000001");
    http::fields headers;
    headers.set(http::field::content_type, "application/json");
    RunAsio([&]() -> asio::awaitable<bool> {
      co_await hook->intercept_request(request, request_body, kPeer);
      co_await hook->inspect_response_body(status, headers, answer, flow);
      co_return true;
    });
    io_.restart();
    io_.run();  // the detached audits
    return flow;
  }

  std::shared_ptr<FakeScreeningServices> services_ = std::make_shared<FakeScreeningServices>();
  asio::io_context io_;
};

TEST_F(LlmInterceptorTest, HandlersFillTheFlowFromEachKindOfAnswer) {
  struct Case {
    std::string name;
    std::string request;
    unsigned status;
    std::string answer;
    std::optional<std::string> model;
    std::optional<uint64_t> in;
    std::optional<uint64_t> out;
    std::string handler;  // empty: none matched
  };
  const std::string ollama_stream =
      R"({"model":"llama3","message":{"role":"assistant","content":"a"},"done":false})"
      "\n"
      R"({"model":"other","message":{"role":"assistant","content":"b"},"done":false})"
      "\n"
      R"({"model":"llama3","message":{"role":"assistant","content":""},"done":true,"prompt_eval_count":26,"eval_count":290})"
      "\n";
  const std::vector<Case> cases = {
      {"OpenAI JSON", kChatRequest, 200,
       R"({"id":"c1","model":"gpt-x-2024","choices":[{"message":{"content":"hi"}}],"usage":{"prompt_tokens":11,"completion_tokens":22}})",
       "gpt-x-2024", 11, 22, "OpenAI"},
      {"OpenAI server-sent events", kChatRequest, 200,
       "data: {\"model\":\"gpt-x\",\"choices\":[{\"delta\":{\"content\":\"h\"}}]}\n\n"
       "data: {\"model\":\"gpt-x\",\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":3}}\n\n"
       "data: [DONE]\n\n",
       "gpt-x", 5, 3, "OpenAI"},
      {"Ollama lines with done", R"({"prompt":"x"})", 200, ollama_stream, "llama3", 26, 290,
       "Ollama"},
      {"Ollama largest without done", R"({"prompt":"x"})", 200,
       R"({"model":"m","message":{},"eval_count":5})"
       "\n"
       R"({"model":"m","message":{},"eval_count":9})"
       "\n"
       R"({"model":"m","message":{},"eval_count":7})",
       "m", std::nullopt, 9, "Ollama"},
      {"Ollama zeros", R"({"prompt":"x"})", 200,
       R"({"model":"m","done":false,"prompt_eval_count":0,"eval_count":0})", "m", std::nullopt,
       std::nullopt, "Ollama"},
      {"non-200 never matches", kChatRequest, 500,
       R"({"model":"gpt-x","choices":[],"usage":{"prompt_tokens":1}})", std::nullopt,
       std::nullopt, std::nullopt, ""},
      {"OpenAI first, though Ollama's test passes too", kChatRequest, 200,
       R"({"model":"both","message":{},"done":true,"choices":[],"eval_count":4})", "both",
       std::nullopt, std::nullopt, "OpenAI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleLog().Clear();
    const Flow flow = Exchange(c.request, c.status, c.answer);
    EXPECT_EQ(flow.model, c.model);
    EXPECT_EQ(flow.input_tokens, c.in);
    EXPECT_EQ(flow.output_tokens, c.out);
    if (c.handler.empty()) {
      EXPECT_TRUE(ModuleLog().Texts().empty());
      continue;
    }
    EXPECT_EQ(ModuleLog().CountContaining("[llm_interceptor] handler '" + c.handler + "' matched"),
              1u);
    EXPECT_EQ(ModuleLog().CountContaining("[llm_interceptor] handler '"), 1u);
  }
}

TEST_F(LlmInterceptorTest, TheMatchLineAndTheAuditCarryModelUrlAndCounts) {
  Exchange(kChatRequest, 200,
           R"({"model":"gpt-x","choices":[],"usage":{"prompt_tokens":11,"completion_tokens":22}})");
  EXPECT_EQ(ModuleLog().Texts(),
            (std::vector<std::string>{
                "[llm_interceptor] handler 'OpenAI' matched: model=Some(\"gpt-x\") "
                "in_tokens=Some(11) out_tokens=Some(22)",
                "[llm_interceptor] LLM model detected, calling report_llm_call_to_vex",
                "[llm_interceptor] LLM call detected: llm=gpt-x url=" + kUrl +
                    " in_tokens=11 out_tokens=22"}));
  const auto audits = services_->access_service->llm_audits();
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].key, (vex::AgentKey{"dev-1", "coder"}));
  EXPECT_EQ(audits[0].llm, "gpt-x");
  EXPECT_EQ(audits[0].url, kUrl);
  EXPECT_EQ(audits[0].in_tokens, 11);
  EXPECT_EQ(audits[0].out_tokens, 22);
}

TEST_F(LlmInterceptorTest, AKeyInTheUrlReachesNeitherTheLogNorTheAudit) {
  Exchange(kChatRequest, 200, R"({"model":"gpt-x","choices":[]})",
           kUrl + "?api-version=1&key=AIzaSecret");
  const std::string shown = kUrl + "?api-version=1&key=***";
  EXPECT_EQ(ModuleLog().Count("[llm_interceptor] LLM call detected: llm=gpt-x url=" + shown +
                              " in_tokens=0 out_tokens=0"),
            1u);
  for (const std::string& line : ModuleLog().Texts()) {
    EXPECT_EQ(line.find("AIza"), std::string::npos) << line;
  }
  const auto audits = services_->access_service->llm_audits();
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].url, shown);
}

TEST_F(LlmInterceptorTest, OllamaToolCallsKeepStringArgumentsAndCompactObjects) {
  const Flow flow = Exchange(
      R"({"model":"m"})", 200,
      R"({"model":"m","message":{"tool_calls":[{"function":{"name":"get","arguments":{"a": 1, "b": [true]}}},{"id":"t2","function":{"name":"put","arguments":"{ \"raw\" : 1 }"}}]},"done":true})");
  ASSERT_EQ(flow.tool_calls.size(), 2u);
  EXPECT_EQ(flow.tool_calls[0].id, "");
  EXPECT_EQ(flow.tool_calls[0].type, "function");
  EXPECT_EQ(flow.tool_calls[0].function.name, "get");
  EXPECT_EQ(flow.tool_calls[0].function.arguments, R"({"a":1,"b":[true]})");
  EXPECT_EQ(flow.tool_calls[0].arguments, "");
  EXPECT_EQ(flow.tool_calls[1].id, "t2");
  EXPECT_EQ(flow.tool_calls[1].function.arguments, R"({ "raw" : 1 })");
}

TEST_F(LlmInterceptorTest, WithoutIdentityTheFlowIsFilledButNothingIsAudited) {
  services_->agent = std::nullopt;
  const Flow flow = Exchange(kChatRequest, 200, R"({"model":"gpt-x","choices":[]})");
  EXPECT_EQ(flow.model, "gpt-x");
  EXPECT_EQ(ModuleLog().Count(
                "[llm_interceptor] No identity context for AI agent, skipping VEX integration"),
            1u);
  EXPECT_TRUE(services_->access_service->llm_audits().empty());
}

TEST_F(LlmInterceptorTest, CountsBeyondTheSignedRangeAreReportedAsZero) {
  Exchange(R"({"prompt":"x"})", 200,
           R"({"model":"m","done":true,"prompt_eval_count":18446744073709551615,"eval_count":9223372036854775807})");
  const auto audits = services_->access_service->llm_audits();
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].in_tokens, 0);
  EXPECT_EQ(audits[0].out_tokens, 9223372036854775807);
}

TEST_F(LlmInterceptorTest, AnAnswerWithoutPendingRequestIsNotAnalysed) {
  std::unique_ptr<LlmInterceptor> hook = Make();
  Flow flow = flow_data::new_flow("F000001");
  RunAsio([&]() -> asio::awaitable<bool> {
    co_await hook->inspect_response_body(200, http::fields(), R"({"model":"m","done":true})",
                                         flow);
    co_return true;
  });
  EXPECT_FALSE(flow.model);
  EXPECT_EQ(ModuleLog().Count("[llm_interceptor] inspect_response_body: no pending request "
                              "captured in intercept_request, skipping LLM analysis"),
            1u);
}

TEST_F(LlmInterceptorTest, AHungAuditIsGivenUpAtTheDeadline) {
  services_->access_service->Hang();
  LlmInterceptor::Handlers handlers;
  handlers.push_back(std::make_unique<OllamaHandler>());
  std::unique_ptr<LlmInterceptor> hook =
      LlmInterceptor::with_handlers(std::move(handlers), {services_, {}, std::chrono::milliseconds(50)});
  AsioRuntime runtime;
  Flow flow = flow_data::new_flow("F000001");
  UpstreamRequest request;
  request.url = *TargetUrl::parse(kUrl);
  runtime.Run([&]() -> asio::awaitable<bool> {
    co_await hook->intercept_request(request, "{}", kPeer);
    co_await hook->inspect_response_body(200, http::fields(), R"({"model":"m","done":true})",
                                         flow);
    co_return true;
  });
  const std::string given_up = "[llm_interceptor] LLM-call audit did not finish within 50 ms, given up";
  for (int i = 0; i < 500 && ModuleLog().Count(given_up) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ModuleLog().Count(given_up), 1u);
}

}  // namespace
}  // namespace korva
