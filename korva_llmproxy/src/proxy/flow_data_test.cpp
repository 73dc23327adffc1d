#include "proxy/flow_data.h"

#include <gtest/gtest.h>

#include <string>

namespace korva {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// What a record holds at creation.
Flow fresh_flow() {
  Flow flow;
  flow.flow_id = "F000001";
  flow.status = "passed";
  flow.timestamp = "1700000000000";
  flow.protocol = "HTTP";
  flow.http_version = "HTTP/1.1";
  return flow;
}

Flow filled_flow() {
  Flow flow = fresh_flow();
  flow.host = "api.example.test";
  flow.model = "gpt-x";
  flow.input_tokens = 12;
  flow.output_tokens = 18446744073709551615u;
  flow.user_agent = "agent/1";
  flow.request_headers = {{"content-type", "application/json"}, {"x-b", "2"}};
  flow.response_headers = {{"server", "s"}};
  flow.request_method = "POST";
  flow.request_url = "https://api.example.test/v1/chat";
  flow.response_status = 200;
  flow.raw_request = "{\"model\":\"gpt-x\"}";
  flow.raw_response = "caf\xC3\xA9";
  flow.tool_calls = {{"c1", "function", {"get_weather", "{\"city\":\"Oslo\"}"}, "a1"},
                     {"c2", "function", {"", ""}, ""}};
  flow.ws_messages = {{"send", "text", "hello", "1700000000001"},
                      {"recv", "binary", "\xEF\xBF\xBD", "1700000000002"}};
  return flow;
}

TEST(FlowDataTest, AFreshRecordInTheDashboardForm) {
  EXPECT_EQ(ordered_json(fresh_flow()).dump(),
            R"({"flow_id":"F000001","status":"passed","timestamp":"1700000000000","host":"",)"
            R"("protocol":"HTTP","http_version":"HTTP/1.1","model":null,"input_tokens":null,)"
            R"("output_tokens":null,"user_agent":"","request_headers":{},"response_headers":{},)"
            R"("request_method":"","request_url":"","response_status":0,"raw_request":"",)"
            R"("raw_response":"","tool_calls":[],"ws_messages":[]})");
}

TEST(FlowDataTest, AFreshRecordInTheSavedFormHasSortedMembers) {
  EXPECT_EQ(json(fresh_flow()).dump(),
            R"({"flow_id":"F000001","host":"","http_version":"HTTP/1.1","input_tokens":null,)"
            R"("model":null,"output_tokens":null,"protocol":"HTTP","raw_request":"",)"
            R"("raw_response":"","request_headers":{},"request_method":"","request_url":"",)"
            R"("response_headers":{},"response_status":0,"status":"passed",)"
            R"("timestamp":"1700000000000","tool_calls":[],"user_agent":"","ws_messages":[]})");
}

TEST(FlowDataTest, HeaderValuesAreEscaped) {
  Flow flow = fresh_flow();
  flow.request_headers = {{"x-q", std::string("a\"b\\c\x01\n\t", 8)}};
  EXPECT_EQ(ordered_json(flow)["request_headers"].dump(), R"({"x-q":"a\"b\\c\u0001\n\t"})");
}

TEST(FlowDataTest, ToolCallsAndFramesKeepTheirShapeInBothForms) {
  const ToolCall empty;
  const std::string call = R"({"id":"","type":"","function":{"name":"","arguments":""},"arguments":""})";
  EXPECT_EQ(ordered_json(empty).dump(), call);
  EXPECT_EQ(json(empty).dump(), R"({"arguments":"","function":{"arguments":"","name":""},"id":"","type":""})");

  const WsMessage frame{"send", "text", "hi", "1"};
  const std::string frame_text = R"({"direction":"send","opcode":"text","payload":"hi","timestamp":"1"})";
  EXPECT_EQ(ordered_json(frame).dump(), frame_text);
  EXPECT_EQ(json(frame).dump(), frame_text);
}

// The dashboard text written straight from the record is the dashboard
// form's compact dump, texts that are not UTF-8 included.
TEST(FlowDataTest, TheDashboardTextIsTheDashboardFormsDump) {
  Flow odd = filled_flow();
  odd.model.reset();
  odd.input_tokens.reset();
  odd.request_headers = {{"x-\xFF", std::string("a\"b\\c\x01\n\t\x7F", 9)}};
  odd.raw_request = "stray \xFF and cut \xE2\x82";
  odd.tool_calls[0].function.arguments = "\xC0\xAF";
  odd.ws_messages[0].payload = std::string("\0\x1F", 2);
  for (const Flow& flow : {fresh_flow(), filled_flow(), odd}) {
    std::string text = "x";
    flow_data::append_dashboard_json(text, flow);
    EXPECT_EQ(text, "x" + ordered_json(flow).dump(-1, ' ', false,
                                                  ordered_json::error_handler_t::replace));
  }
}

TEST(FlowDataTest, BothFormsOfAFilledRecordHoldTheSameMembersAndValues) {
  const Flow flow = filled_flow();
  const ordered_json dashboard(flow);
  const json saved(flow);
  EXPECT_EQ(json::parse(dashboard.dump()), saved);
  EXPECT_EQ(saved["model"], "gpt-x");
  EXPECT_EQ(saved["output_tokens"].get<uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(saved["tool_calls"][1]["function"], json({{"name", ""}, {"arguments", ""}}));
  EXPECT_EQ(saved["ws_messages"].size(), 2u);
  EXPECT_EQ(dashboard.size(), 19u);
}

}  // namespace
}  // namespace korva
