#include "dashboard/data.h"

#include <gtest/gtest.h>

#include <string>

namespace korva {
namespace {

TEST(DashboardDataTest, TheEmptyForms) {
  EXPECT_EQ(FlowsResponse().to_json(), R"({"flows":[]})");
  EXPECT_EQ(ClearResponse().to_json(), R"({"cleared":false})");
  EXPECT_EQ(HealthResponse().to_json(), R"({"status":""})");
  EXPECT_EQ(SaveResponse().to_json(), R"({"flow_count":0,"file_path":""})");
}

TEST(DashboardDataTest, Replies) {
  EXPECT_EQ(HealthResponse{"ok"}.to_json(), R"({"status":"ok"})");
  EXPECT_EQ(ClearResponse{true}.to_json(), R"({"cleared":true})");
  EXPECT_EQ((SaveResponse{3, "/tmp/flows.json"}.to_json()),
            R"({"flow_count":3,"file_path":"/tmp/flows.json"})");
  FlowsResponse flows;
  flows.flows.resize(2);
  flows.flows[0].flow_id = "F000001";
  flows.flows[1].raw_response = "\xFF";
  const std::string text = flows.to_json();
  EXPECT_EQ(text.rfind(R"({"flows":[{"flow_id":"F000001","status":"",)", 0), 0u) << text;
  // A text that is not UTF-8 does not fail the reply.
  EXPECT_NE(text.find("\"raw_response\":\"\xEF\xBF\xBD\""), std::string::npos) << text;
}

TEST(DashboardDataTest, SaveRequests) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"file_path":"/tmp/a.json"})", "/tmp/a.json"},
      {R"({"file_path":"/tmp/a.json","extra":{"x":[1]}})", "/tmp/a.json"},
      {R"(["/tmp/b.json"])", "/tmp/b.json"},
      {R"({})", std::nullopt},
      {R"({"extra":1})", std::nullopt},
      {R"({"file_path":5})", std::nullopt},
      {R"({"file_path":null})", std::nullopt},
      {R"({"file_path":"/a","file_path":"/b"})", std::nullopt},
      {R"([])", std::nullopt},
      {R"([5])", std::nullopt},
      {R"(["/a","/b"])", std::nullopt},
      {R"("/tmp/a.json")", std::nullopt},
      {"", std::nullopt},
      {R"({"file_path":"/tmp/a.json"} x)", std::nullopt},
  };
  for (const auto& [body, path] : cases) {
    const std::optional<SaveRequest> request = SaveRequest::from_json(body);
    EXPECT_EQ(request ? std::optional<std::string>(request->file_path) : std::nullopt, path)
        << body;
  }
}

}  // namespace
}  // namespace korva
