// The dashboard page in Debian's headless Chromium against a running
// dashboard server holding the flows of five kinds of exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/flow_data.h"
#include "support/FileFixtures.h"
#include "support/ProgramRun.h"
#include "support/RunningDashboard.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva {
namespace {

Flow MakeFlow(int number, std::string protocol, std::string version, std::string request,
              std::string response) {
  Flow flow = flow_data::new_flow(flow_data::format_flow_id(number));
  flow.timestamp = std::to_string(1765000000000 + number * 1000);
  flow.host = "api" + std::to_string(number) + ".test";
  flow.protocol = std::move(protocol);
  flow.http_version = std::move(version);
  flow.request_method = "POST";
  flow.request_url = "https://" + flow.host + "/v1/chat/completions";
  flow.response_status = 200;
  flow.user_agent = "client/" + std::to_string(number % 2);
  flow.request_headers = {{"content-type", "application/json"}, {"authorization", "***"}};
  flow.raw_request = std::move(request);
  flow.raw_response = std::move(response);
  return flow;
}

// A plain request, an HTTP/2 TLS request, a server-sent-event chat answer
// with usage, a JSON-lines answer with counts, and a flow whose bodies hold
// markup.
std::vector<Flow> FiveFlows() {
  return {
      MakeFlow(1, "HTTP", "HTTP/1.1", "", R"({"data":[{"id":"m"}]})"),
      MakeFlow(2, "HTTPS", "HTTP/2", R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"hi"}]})",
               R"({"id":"c","model":"gpt-4o-mini","usage":{"prompt_tokens":12,"completion_tokens":34}})"),
      MakeFlow(3, "HTTPS", "HTTP/1.1", R"({"model":"gpt-4o","stream":true})",
               "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
               "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n"
               "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":21,\"completion_tokens\":7}}\n\n"
               "data: [DONE]\n\n"),
      MakeFlow(4, "HTTP", "HTTP/1.1", R"({"model":"llama3","prompt":"hi"})",
               "{\"model\":\"llama3\",\"response\":\"He\",\"done\":false}\n"
               "{\"model\":\"llama3\",\"response\":\"\",\"done\":true,\"prompt_eval_count\":26,\"eval_count\":290}\n"),
      MakeFlow(5, "HTTP", "HTTP/1.1", R"({"model":"x","messages":[{"role":"user","content":"<img src=x onerror=alert(1)>"}]})",
               "<img src=x onerror=alert(2)>"),
  };
}

// The markup of the table row of `flow_id` in `dom`; empty when missing.
std::string Row(const std::string& dom, const std::string& flow_id) {
  const size_t start = dom.find("data-flow=\"" + flow_id + "\"");
  if (start == std::string::npos) return {};
  return dom.substr(start, dom.find("</tr>", start) - start);
}

class DashboardPageTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dashboard_.started());
    for (Flow& flow : FiveFlows()) dashboard_.Add(std::move(flow));
  }

  // Chromium's output for the page at `fragment`, with `mode` (--dump-dom
  // or --screenshot=<file>), after a virtual time past the first poll.
  ProgramRun Chromium(const std::string& mode, const std::string& fragment = "") {
    return RunProgram({"timeout", "120", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                       "--user-data-dir=" + dir_.Sub("profile"), "--window-size=1400,900",
                       "--virtual-time-budget=5000", mode,
                       "http://127.0.0.1:" + std::to_string(dashboard_.port()) + "/" + fragment});
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  ScopedEnv home_{"HOME", dir_.path()};
  RunningDashboard dashboard_;
};

TEST_F(DashboardPageTest, ListsItsOwnServersFlowsNewestFirstWithTheirModelsAndTokens) {
  ASSERT_NE(dashboard_.port(), 8081);
  const ProgramRun run = Chromium("--dump-dom", "#F000005");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string& dom = run.output;
  EXPECT_NE(dom.find("Connected (5 flows)"), std::string::npos) << dom;

  std::vector<size_t> order;
  for (const char* id : {"F000005", "F000004", "F000003", "F000002", "F000001"}) {
    order.push_back(dom.find("data-flow=\"" + std::string(id) + "\""));
    ASSERT_NE(order.back(), std::string::npos) << id;
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

  struct Expected {
    std::string id;
    std::string cells;  // Protocol badge up to Out Tok
  };
  const Expected rows[] = {
      {"F000001", "text-bg-warning\">HTTP/1.1</span></td><td>-</td><td>-</td><td>-</td>"},
      {"F000002", "text-bg-success\">HTTP/2</span></td><td>gpt-4o-mini</td><td>12</td><td>34</td>"},
      {"F000003", "text-bg-success\">HTTP/1.1</span></td><td>gpt-4o</td><td>21</td><td>7</td>"},
      {"F000004", "text-bg-warning\">HTTP/1.1</span></td><td>llama3</td><td>26</td><td>290</td>"},
  };
  for (const Expected& row : rows) {
    EXPECT_NE(Row(dom, row.id).find(row.cells), std::string::npos) << Row(dom, row.id);
  }

  // The captured markup is shown as text in the details, never as markup.
  EXPECT_NE(dom.find("&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
  EXPECT_NE(dom.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
}

TEST_F(DashboardPageTest, TakesAScreenshot) {
  const std::string shot = dir_.Sub("dashboard.png");
  const ProgramRun run = Chromium("--screenshot=" + shot, "#F000003");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string png = ReadFileBytes(shot);
  ASSERT_GT(png.size(), 24u);
  const auto be32 = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
           (static_cast<uint8_t>(png[at + 1]) << 16) | (static_cast<uint8_t>(png[at + 2]) << 8) |
           static_cast<uint8_t>(png[at + 3]);
  };
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(be32(16), 1400u);
  EXPECT_EQ(be32(20), 900u);
  if (const char* keep = std::getenv("KORVA_DASHBOARD_SCREENSHOT")) WriteFileBytes(keep, png);
}

}  // namespace
}  // namespace korva
