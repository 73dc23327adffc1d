// The dashboard page in Debian's headless Chromium, against a dashboard
// server serving the flows that the running proxy recorded while it
// carried five kinds of exchange to local upstreams.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "proxy/flow_data.h"
#include "proxy/flow_store.h"
#include "support/AsioRun.h"
#include "support/DashboardToken.h"
#include "support/FakeHttpUpstream.h"
#include "support/FileFixtures.h"
#include "support/ProgramRun.h"
#include "support/ProxyHarness.h"
#include "support/RunningDashboard.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"

namespace korva {
namespace {

namespace http = boost::beast::http;

// The process-wide flow store the proxy records into (one process a test).
std::shared_ptr<FlowSink> ProcessStore() {
  static boost::asio::thread_pool blocking(1);
  flow_store::init(50, 65536, blocking.get_executor());
  return flow_store::get();
}

// The upstream's answers, by path: a model list, a chat answer with usage
// (or as server-sent events with usage when asked to stream), Ollama-style
// JSON lines with counts, and markup.
FakeHttpUpstream::Response Answer(const FakeHttpUpstream::Request& request) {
  FakeHttpUpstream::Response response(http::status::ok, 11);
  const std::string_view path = request.target();
  std::string type = "application/json";
  if (path == "/v1/models") {
    response.body() = R"({"data":[{"id":"m"}]})";
  } else if (path == "/v1/chat/completions" &&
             request.body().find("\"stream\":true") != std::string::npos) {
    type = "text/event-stream";
    response.body() =
        "data: {\"model\":\"gpt-4o\",\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n"
        "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":21,\"completion_tokens\":7}}\n\n"
        "data: [DONE]\n\n";
  } else if (path == "/v1/chat/completions") {
    response.body() =
        R"({"id":"c","model":"gpt-4o-mini","usage":{"prompt_tokens":12,"completion_tokens":34}})";
  } else if (path == "/api/generate") {
    type = "application/x-ndjson";
    response.body() =
        "{\"model\":\"llama3\",\"response\":\"He\",\"done\":false}\n"
        "{\"model\":\"llama3\",\"response\":\"\",\"done\":true,\"prompt_eval_count\":26,"
        "\"eval_count\":290}\n";
  } else {
    type = "text/html";
    response.body() = "<img src=x onerror=alert(2)>";
  }
  response.set(http::field::content_type, type);
  response.prepare_payload();
  return response;
}

// The markup of the table row of `flow_id` in `dom`; empty when missing.
std::string Row(const std::string& dom, const std::string& flow_id) {
  const size_t start = dom.find("data-flow=\"" + flow_id + "\"");
  if (start == std::string::npos) return {};
  return dom.substr(start, dom.find("</tr>", start) - start);
}

class DashboardPageTest : public testing::Test {
 protected:
  static ModulePolicy Policy() {
    ModulePolicy policy;
    policy.proxy.vundo_loopback = false;
    return WithTestClients(std::move(policy));
  }

  void SetUp() override {
    ASSERT_TRUE(dashboard_.started());
    std::ofstream(dir_.Sub("ca.pem")) << proxy_.ca_pem();
    const std::string proxy = "127.0.0.1:" + std::to_string(proxy_.port());
    const std::string plain = "127.0.0.1:" + std::to_string(plain_.port());
    const std::string tls = "localhost:" + std::to_string(tls_.port());
    const auto post = [&](const std::string& agent, const std::string& path, const std::string& body) {
      return Carry({"curl", "-sS", "--http1.1", "-A", agent, "-H", "Host: " + plain, "-H",
                    "Content-Type: application/json", "-d", body, "http://" + proxy + path});
    };
    Carry({"curl", "-sS", "--http1.1", "-A", "client/1", "-H", "Host: " + plain,
           "http://" + proxy + "/v1/models"});
    Carry({"curl", "-sS", "--http2", "-A", "client/0", "--cacert", dir_.Sub("ca.pem"), "--connect-to",
           tls + ":" + proxy, "-H", "Content-Type: application/json", "-d",
           R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"hi"}]})",
           "https://" + tls + "/v1/chat/completions"});
    post("client/1", "/v1/chat/completions", R"({"model":"gpt-4o","stream":true})");
    post("client/0", "/api/generate", R"({"model":"llama3","prompt":"hi"})");
    post("client/1", "/v1/other",
         R"({"model":"x","messages":[{"role":"user","content":"<img src=x onerror=alert(1)>"}]})");
    for (const Flow& flow : RunAsio([&] { return ProcessStore()->get_flows(); })) {
      const size_t path = flow.request_url.find('/', flow.request_url.find("//") + 2);
      ids_[flow.request_url.substr(path)].push_back(flow.flow_id);
    }
  }

  void Carry(const std::vector<std::string>& curl) {
    const ProgramRun run = RunProgram(curl);
    EXPECT_EQ(run.exit_code, 0) << run.output;
  }

  // Chromium's output for the page at `fragment`, with `mode` (--dump-dom
  // or --screenshot=<file>), after a virtual time past the first poll. The
  // page is opened as an administrator opens it: with ?token= and the
  // token of the dashboard's file, which the server turns into a cookie.
  ProgramRun Chromium(const std::string& mode, const std::string& fragment = "",
                      const std::string& query = "?token=" + DashboardToken()) {
    return RunProgram({"timeout", "120", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                       "--user-data-dir=" + dir_.Sub("profile"), "--window-size=1400,900",
                       "--virtual-time-budget=5000", mode,
                       "http://127.0.0.1:" + std::to_string(dashboard_.port()) + "/" + query +
                           fragment});
  }

  // The flow id of the request to `path` (the n-th one).
  std::string Id(const std::string& path, size_t n = 0) {
    const auto found = ids_.find(path);
    return found != ids_.end() && n < found->second.size() ? found->second[n] : "";
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  ScopedEnv home_{"HOME", dir_.path()};
  TestServerCert upstream_cert_{"localhost"};
  const bool trust_written_ = [this] {
    std::ofstream(dir_.Sub("upstream.pem")) << upstream_cert_.pem;
    return true;
  }();
  ScopedEnv trust_{"SSL_CERT_FILE", dir_.Sub("upstream.pem")};
  ScopedEnv no_dir_{"SSL_CERT_DIR", dir_.path()};
  RunningDashboard dashboard_{ProcessStore()};
  ProxyHarness proxy_{Policy()};
  FakeHttpUpstream plain_{Answer};
  FakeHttpUpstream tls_{Answer, upstream_cert_.config};
  std::map<std::string, std::vector<std::string>> ids_;
};

TEST_F(DashboardPageTest, ListsItsOwnServersFlowsNewestFirstWithTheirModelsAndTokens) {
  ASSERT_NE(dashboard_.port(), 8081);
  const std::string markup_flow = Id("/v1/other");
  ASSERT_FALSE(markup_flow.empty());
  const ProgramRun run = Chromium("--dump-dom", "#" + markup_flow);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string& dom = run.output;
  EXPECT_NE(dom.find("Connected (5 flows)"), std::string::npos) << dom;

  // Rows newest first: by the number in the flow id, highest first.
  std::vector<std::string> ids;
  for (const auto& [path, flows] : ids_) ids.insert(ids.end(), flows.begin(), flows.end());
  ASSERT_EQ(ids.size(), 5u);
  std::sort(ids.rbegin(), ids.rend());
  std::vector<size_t> order;
  for (const std::string& id : ids) {
    order.push_back(dom.find("data-flow=\"" + id + "\""));
    ASSERT_NE(order.back(), std::string::npos) << id;
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

  struct Expected {
    std::string id;
    std::string cells;  // Protocol badge up to Out Tok
  };
  const Expected rows[] = {
      {Id("/v1/models"), "text-bg-warning\">HTTP/1.1</span></td><td>-</td><td>-</td><td>-</td>"},
      {Id("/v1/chat/completions", 0),
       "text-bg-success\">HTTP/2</span></td><td>gpt-4o-mini</td><td>12</td><td>34</td>"},
      {Id("/v1/chat/completions", 1),
       "text-bg-warning\">HTTP/1.1</span></td><td>gpt-4o</td><td>21</td><td>7</td>"},
      {Id("/api/generate"), "text-bg-warning\">HTTP/1.1</span></td><td>llama3</td><td>26</td><td>290</td>"},
  };
  for (const Expected& row : rows) {
    EXPECT_NE(Row(dom, row.id).find(row.cells), std::string::npos) << row.id << ": " << Row(dom, row.id);
  }

  // The captured markup is shown as text in the details, never as markup.
  EXPECT_NE(dom.find("&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
  EXPECT_NE(dom.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
}

TEST_F(DashboardPageTest, WithoutTheTokenThePageIsRefusedAndAWrongOneSetsNoCookie) {
  for (const std::string& query : {std::string(), "?token=" + std::string(64, '0')}) {
    SCOPED_TRACE(query);
    const ProgramRun run = Chromium("--dump-dom", "", query);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("401 Unauthorized"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("data-flow="), std::string::npos) << run.output;
  }
}

TEST_F(DashboardPageTest, TakesAScreenshot) {
  const std::string shot = dir_.Sub("dashboard.png");
  const ProgramRun run = Chromium("--screenshot=" + shot, "#" + Id("/v1/chat/completions", 1));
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
