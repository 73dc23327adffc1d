#include "dashboard/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dashboard/access_token.h"
#include "dashboard/request_guard.h"
#include "support/DashboardToken.h"
#include "proxy/flow_store.h"
#include "support/FileFixtures.h"
#include "support/RunningDashboard.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/ThreadAsNobody.h"

namespace korva::dashboard {
namespace {

namespace http = boost::beast::http;

Flow sample_flow() {
  Flow flow = flow_data::new_flow("F000001");
  flow.timestamp = "1700000000000";
  flow.host = "api.test";
  flow.model = "m1";
  flow.input_tokens = 3;
  flow.request_headers = {{"b", "2"}, {"a", "1"}};
  flow.tool_calls = {{"c1", "function", {"f", "{}"}, ""}};
  return flow;
}

// The flow above as GET /flows writes it: table order, compact.
constexpr char kSampleFlows[] =
    R"({"flows":[{"flow_id":"F000001","status":"passed","timestamp":"1700000000000","host":"api.test",)"
    R"("protocol":"HTTP","http_version":"HTTP/1.1","model":"m1","input_tokens":3,"output_tokens":null,)"
    R"("user_agent":"","request_headers":{"a":"1","b":"2"},"response_headers":{},"request_method":"",)"
    R"("request_url":"","response_status":0,"raw_request":"","raw_response":"",)"
    R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"},"arguments":""}],)"
    R"("ws_messages":[]}]})";

class DashboardServerTest : public testing::Test {
 protected:
  std::string Host() const { return "127.0.0.1:" + std::to_string(dashboard_.port()); }

  // A request that carries the access token as a bearer credential.
  std::string Request(const std::string& method, const std::string& target,
                      const std::string& extra = "", const std::string& body = "") const {
    return Anonymous(method, target, DashboardAuthorization() + "\r\n" + extra, body);
  }
  // One with only the headers in `extra`.
  std::string Anonymous(const std::string& method, const std::string& target,
                        const std::string& extra = "", const std::string& body = "") const {
    return method + " " + target + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  RunningDashboard::Response Save(const std::string& body,
                                  const std::string& type = "application/json") const {
    return dashboard_.Send(Request("POST", "/flows/save", "Content-Type: " + type + "\r\n", body));
  }

  // The log lines of the dashboard that begin with `start`.
  static std::vector<std::string> Lines(const std::string& start) {
    std::vector<std::string> found;
    for (const auto& line : RunningDashboard::log().lines()) {
      if (line.text.rfind(start, 0) == 0) found.push_back(line.text);
    }
    return found;
  }

  std::vector<std::string> FlowsFolder() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(flows_, error)) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  const std::string flows_ = dir_.path() + "/state/llmproxy/flows";
  RunningDashboard dashboard_;
};

TEST_F(DashboardServerTest, RoutesAnswerAsTheTableSays) {
  ASSERT_TRUE(dashboard_.started());
  dashboard_.Add(sample_flow());
  struct Case {
    std::string method;
    std::string target;
    http::status status;
    std::string content_type;
    std::string body;  // empty: the page
  };
  const Case cases[] = {
      {"GET", "/", http::status::ok, "text/html; charset=utf-8", ""},
      {"GET", "/index.html", http::status::ok, "text/html; charset=utf-8", ""},
      {"GET", "/health", http::status::ok, "application/json", R"({"status":"ok"})"},
      {"GET", "/flows", http::status::ok, "application/json", kSampleFlows},
      {"GET", "/flows?x=1", http::status::ok, "application/json", kSampleFlows},
      {"GET", "/flows/", http::status::not_found, "text/plain", "404 Not Found"},
      {"get", "/flows", http::status::not_found, "text/plain", "404 Not Found"},
      {"POST", "/index.html", http::status::not_found, "text/plain", "404 Not Found"},
      {"OPTIONS", "/flows", http::status::not_found, "text/plain", "404 Not Found"},
      {"PUT", "/flows", http::status::not_found, "text/plain", "404 Not Found"},
      {"DELETE", "/flows", http::status::ok, "application/json", R"({"cleared":true})"},
      {"DELETE", "/flows", http::status::ok, "application/json", R"({"cleared":true})"},
      {"GET", "/flows", http::status::ok, "application/json", R"({"flows":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto response = dashboard_.Send(Request(c.method, c.target));
    EXPECT_EQ(response.result(), c.status);
    EXPECT_EQ(response[http::field::content_type], c.content_type);
    EXPECT_EQ(response.count(http::field::access_control_allow_origin), 0u);
    EXPECT_EQ(response["X-Content-Type-Options"], "nosniff");
    if (c.body.empty()) {
      EXPECT_NE(response.body().find("<title>Ziva Local Proxy Dashboard</title>"), std::string::npos);
      EXPECT_NE(response["Content-Security-Policy"].find("connect-src 'self'"), std::string::npos);
    } else {
      EXPECT_EQ(response.body(), c.body);
    }
  }
  // HEAD gets the 404 head (and no body).
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), dashboard_.port()});
  boost::asio::write(socket, boost::asio::buffer(Request("HEAD", "/")));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> head;
  head.skip(true);
  http::read(socket, buffer, head);
  EXPECT_EQ(head.get().result(), http::status::not_found);
}

TEST_F(DashboardServerTest, OnlyTheOwnHostAndOriginAreServed) {
  ASSERT_TRUE(dashboard_.started());
  const std::string port = std::to_string(dashboard_.port());
  struct Case {
    std::string headers;
    http::status status;
    std::string allowed_origin;  // empty: no CORS header
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", http::status::ok, ""},
      {"Host: LocalHost:" + port + "\r\n", http::status::ok, ""},
      {"Host: [::1]:" + port + "\r\n", http::status::ok, ""},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n", http::status::ok,
       "http://127.0.0.1:" + port},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n", http::status::ok,
       "http://localhost:" + port},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://evil.test\r\n", http::status::ok, ""},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:1\r\n", http::status::ok, ""},
      {"Host: evil.test:" + port + "\r\n", http::status::forbidden, ""},
      {"Host: 127.0.0.1\r\n", http::status::forbidden, ""},
      {"Host: 127.0.0.1:1" + port + "\r\n", http::status::forbidden, ""},
      {"", http::status::forbidden, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const auto response = dashboard_.Send("GET /health HTTP/1.1\r\n" + c.headers + "\r\n");
    EXPECT_EQ(response.result(), c.status);
    if (c.status == http::status::forbidden) {
      EXPECT_EQ(response.body(), "403 Forbidden");
      EXPECT_EQ(response[http::field::content_type], "text/plain");
    }
    if (c.allowed_origin.empty()) {
      EXPECT_EQ(response.count(http::field::access_control_allow_origin), 0u);
    } else {
      EXPECT_EQ(response[http::field::access_control_allow_origin], c.allowed_origin);
    }
  }
}

TEST_F(DashboardServerTest, SavesOnlyBareNamesIntoTheFlowsFolder) {
  ASSERT_TRUE(dashboard_.started());
  dashboard_.Add(sample_flow());
  const std::string outside = dir_.path() + "/outside.json";
  WriteFileBytes(outside, "untouched");
  struct Case {
    std::string body;
    std::string type;
    std::string answer;
  };
  const std::string invalid = R"({"flow_count":0,"file_path":"invalid request body"})";
  const Case cases[] = {
      {"", "application/json", invalid},
      {R"({"other":"x.json"})", "application/json", invalid},
      {R"({"file_path":5})", "application/json", invalid},
      {R"({"file_path":"x.json"})", "text/plain", invalid},
      {R"({"file_path":"a/b.json"})", "application/json", "error: "},
      {R"({"file_path":"../outside.json"})", "application/json", "error: "},
      {R"({"file_path":"/etc/passwd"})", "application/json", "error: "},
      {R"({"file_path":".hidden"})", "application/json", "error: "},
      {R"({"file_path":")" + std::string(256, 'a') + R"("})", "application/json", "error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " as " + c.type);
    const auto response = Save(c.body, c.type);
    EXPECT_EQ(response.result(), http::status::bad_request);
    if (c.answer == "error: ") {
      EXPECT_EQ(response.body().rfind(R"({"flow_count":0,"file_path":"error: )", 0), 0u) << response.body();
    } else {
      EXPECT_EQ(response.body(), c.answer);
    }
  }
  EXPECT_TRUE(FlowsFolder().empty());
  EXPECT_EQ(ReadFileBytes(outside), "untouched");

  // A bare name: a 0600 file in the folder (made 0700), in the saved form;
  // a link planted at the name is replaced, not followed.
  EXPECT_EQ(Save(R"({"file_path":"run-1.json"})").body(), R"({"flow_count":1,"file_path":"run-1.json"})");
  struct stat info;
  ASSERT_EQ(stat(flows_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string saved = flows_ + "/run-1.json";
  ASSERT_EQ(lstat(saved.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileBytes(saved), saved_flows_text({sample_flow()}));

  std::filesystem::create_symlink(outside, flows_ + "/planted.json");
  EXPECT_EQ(Save(R"({"file_path":"planted.json"})").body(), R"({"flow_count":1,"file_path":"planted.json"})");
  ASSERT_EQ(lstat((flows_ + "/planted.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ReadFileBytes(outside), "untouched");
}

TEST_F(DashboardServerTest, ASaveThatFailsIsAnswered500WithItsReason) {
  ASSERT_TRUE(dashboard_.started());
  // The flows folder cannot be made where a file is.
  WriteFileBytes(flows_, "a file");
  const auto response = Save(R"({"file_path":"run.json"})");
  EXPECT_EQ(response.result(), http::status::internal_server_error);
  EXPECT_EQ(response.body().rfind(R"({"flow_count":0,"file_path":"error: cannot create )", 0), 0u)
      << response.body();
}

// A head that does not parse or is too large gets its 4xx, and the
// connection ends after it.
TEST_F(DashboardServerTest, AMalformedOrOversizedHeadIsRefusedWithItsStatus) {
  ASSERT_TRUE(dashboard_.started());
  struct Case {
    std::string request;
    http::status status;
  };
  const Case cases[] = {
      {"GET /health HTTP/1.1\r\nHost: " + Host() + "\r\nX-Pad: " + std::string(9000, 'a') +
           "\r\n\r\n",
       http::status::request_header_fields_too_large},
      {"GET /health HTTP/1.1\r\nHost " + Host() + "\r\n\r\n", http::status::bad_request},
      {"GET /health HTTP/9.1\r\nHost: " + Host() + "\r\n\r\n", http::status::bad_request},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    const auto response = dashboard_.Send(c.request);
    EXPECT_EQ(response.result(), c.status);
    EXPECT_FALSE(response.keep_alive());
  }
}

TEST_F(DashboardServerTest, ABodyAboveOneMebibyteIsNotRead) {
  ASSERT_TRUE(dashboard_.started());
  const std::string name = R"({"file_path":"big.json","pad":")";
  const std::string body = name + std::string(kMaxRequestBody, 'x') + "\"}";
  const auto response = Save(body);
  EXPECT_EQ(response.result(), http::status::bad_request);
  EXPECT_EQ(response.body(), R"({"flow_count":0,"file_path":"invalid request body"})");
  EXPECT_FALSE(response.keep_alive());
  EXPECT_TRUE(FlowsFolder().empty());
}

TEST_F(DashboardServerTest, AnAcceptErrorIsLoggedAndServingGoesOn) {
  ASSERT_TRUE(dashboard_.started());
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket client(io);
  client.open(boost::asio::ip::tcp::v4());
  // With no descriptor left the server cannot accept the connection.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // The lowest free descriptor becomes the limit: no new one can be made.
  const int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  lowered.rlim_cur = static_cast<rlim_t>(probe);
  const auto failures = [] {
    size_t count = 0;
    for (const auto& line : RunningDashboard::log().lines()) {
      count += line.level == 3 && line.text.rfind("Dashboard accept error: ", 0) == 0;
    }
    return count;
  };
  const size_t before = failures();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  client.connect({boost::asio::ip::address_v4::loopback(), dashboard_.port()});
  const bool logged = Eventually([&] { return failures() > before; });
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(logged);
  EXPECT_TRUE(RunningDashboard::log().lines().back().text.find("Too many open files") != std::string::npos);

  // The connection left waiting is accepted now and served.
  boost::asio::write(client, boost::asio::buffer(Request("GET", "/health")));
  boost::beast::flat_buffer buffer;
  RunningDashboard::Response response;
  http::read(client, buffer, response);
  EXPECT_EQ(response.body(), R"({"status":"ok"})");
}

TEST_F(DashboardServerTest, ATakenPortEndsRunWithItsErrorAndAStopEndsServing) {
  ASSERT_TRUE(dashboard_.started());
  EXPECT_EQ(RunningDashboard::log().lines().back(),
            (FakeModuleHost::Line{1, "Dashboard server listening on http://127.0.0.1:" +
                                         std::to_string(dashboard_.port())}));
  DashboardConfig taken;
  taken.port = dashboard_.port();
  const auto error = dashboard_.Run(server::run(nullptr, taken));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "Address already in use");

  dashboard_.stop().send();
  EXPECT_EQ(dashboard_.done().get(), std::nullopt);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code refused;
  socket.connect({boost::asio::ip::address_v4::loopback(), dashboard_.port()}, refused);
  EXPECT_EQ(refused, boost::asio::error::connection_refused);
}

TEST_F(DashboardServerTest, WithoutTheTokenEveryRouteButHealthIs401) {
  ASSERT_TRUE(dashboard_.started());
  dashboard_.Add(sample_flow());
  const std::string token = dashboard_.token();
  ASSERT_EQ(token.size(), 64u);
  const std::string wrong = std::string(63, '0') + (token.back() == '0' ? "1" : "0");
  struct Case {
    std::string method;
    std::string target;
    std::string headers;
  };
  const std::string json = "Content-Type: application/json\r\n";
  const Case cases[] = {
      {"GET", "/", ""},
      {"GET", "/index.html", ""},
      {"GET", "/flows", ""},
      {"DELETE", "/flows", ""},
      {"POST", "/flows/save", json},
      {"GET", "/nowhere", ""},
      {"GET", "/?token=" + wrong, ""},
      {"GET", "/?token=", ""},
      {"GET", "/?token=" + token.substr(0, 63), ""},
      // The query opens the page only, never the API.
      {"GET", "/flows?token=" + token, ""},
      {"DELETE", "/flows?token=" + token, ""},
      {"GET", "/flows", "Authorization: Bearer " + wrong + "\r\n"},
      {"GET", "/flows", "Authorization: Bearer " + token + "0\r\n"},
      {"GET", "/flows", "Authorization: Basic " + token + "\r\n"},
      {"GET", "/flows", "Authorization: " + token + "\r\n"},
      {"GET", "/flows", "Cookie: korva_dashboard=" + wrong + "\r\n"},
      {"GET", "/flows", "Cookie: other=" + token + "\r\n"},
      {"GET", "/flows", "X-Token: " + token + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.headers);
    const auto response = dashboard_.Send(
        Anonymous(c.method, c.target, c.headers, c.method == "POST" ? R"({"file_path":"x.json"})" : ""));
    EXPECT_EQ(response.result(), http::status::unauthorized);
    EXPECT_EQ(response.body().rfind("401 Unauthorized", 0), 0u) << response.body();
    EXPECT_EQ(response[http::field::www_authenticate], R"(Bearer realm="korva dashboard")");
    EXPECT_EQ(response.count(http::field::set_cookie), 0u);
    EXPECT_EQ(response.body().find(token), std::string::npos);
  }
  EXPECT_EQ(dashboard_.Send(Anonymous("GET", "/health")).body(), R"({"status":"ok"})");
  // Nothing was cleared or saved.
  EXPECT_EQ(dashboard_.Send(Request("GET", "/flows")).body(), kSampleFlows);
  EXPECT_TRUE(FlowsFolder().empty());
}

TEST_F(DashboardServerTest, ThePageOpenedWithTheTokenSetsItsCookieAndDropsItFromTheAddress) {
  ASSERT_TRUE(dashboard_.started());
  const std::string token = dashboard_.token();
  const std::string session = session_credential(token, geteuid());
  ASSERT_EQ(session.size(), 64u);
  for (const std::string path : {"/", "/index.html"}) {
    SCOPED_TRACE(path);
    const auto login = dashboard_.Send(Anonymous("GET", path + "?token=" + token));
    EXPECT_EQ(login.result(), http::status::see_other);
    EXPECT_EQ(login[http::field::location], path);
    EXPECT_EQ(login[http::field::set_cookie],
              "korva_dashboard=" + session + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(login[http::field::cache_control], "no-store");
  }
  // The cookie opens every route, among other cookies or on its own line.
  const std::string cookies[] = {"Cookie: korva_dashboard=" + session + "\r\n",
                                 "Cookie: a=1; korva_dashboard=" + session + "; b=2\r\n",
                                 "Cookie: a=1\r\nCookie: korva_dashboard=" + session + "\r\n"};
  for (const std::string& cookie : cookies) {
    SCOPED_TRACE(cookie);
    const auto page = dashboard_.Send(Anonymous("GET", "/", cookie));
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_NE(page.body().find("<title>"), std::string::npos);
    EXPECT_EQ(page["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(dashboard_.Send(Anonymous("GET", "/flows", cookie)).result(), http::status::ok);
  }
  // The token itself is no cookie: what a browser sends to every port of
  // the host must not be the token.
  EXPECT_EQ(dashboard_.Send(Anonymous("GET", "/flows", "Cookie: korva_dashboard=" + token + "\r\n"))
                .result(),
            http::status::unauthorized);
  // The scheme of a bearer credential has no case.
  EXPECT_EQ(dashboard_.Send(Anonymous("GET", "/flows", "Authorization: bearer " + token + "\r\n"))
                .result(),
            http::status::ok);
  // A restarted server keeps the token of the install, and so the session.
  RunningDashboard again;
  ASSERT_TRUE(again.started());
  EXPECT_EQ(again.token(), token);
}

// A browser sends the cookie to every port of 127.0.0.1, so another local
// user's server may receive it: on that user's connections it opens
// nothing, while the token (in a file root alone reads) still does.
TEST_F(DashboardServerTest, AnotherUsersConnectionGetsNothingWithTheSessionCookie) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  ASSERT_TRUE(dashboard_.started());
  const std::string token = dashboard_.token();
  const std::string mine = "Cookie: korva_dashboard=" + session_credential(token, geteuid()) + "\r\n";
  const std::string nobodys =
      "Cookie: korva_dashboard=" + session_credential(token, 65534) + "\r\n";
  const auto statuses = OnThreadAsNobody([&] {
    return std::vector<http::status>{
        dashboard_.Send(Anonymous("GET", "/flows", mine)).result(),
        dashboard_.Send(Anonymous("GET", "/?token=" + token)).result(),
        dashboard_.Send(Anonymous("GET", "/flows", nobodys)).result(),
    };
  });
  ASSERT_TRUE(statuses.has_value());
  EXPECT_EQ(*statuses, (std::vector<http::status>{http::status::unauthorized,
                                                  http::status::see_other, http::status::ok}));
  EXPECT_EQ(dashboard_.Send(Anonymous("GET", "/flows", nobodys)).result(),
            http::status::unauthorized);
}

TEST_F(DashboardServerTest, ClearsAndSavesAreLoggedWithThePeersUid) {
  ASSERT_TRUE(dashboard_.started());
  dashboard_.Add(sample_flow());
  const std::string uid = "by uid " + std::to_string(geteuid()) + " (127.0.0.1:";
  ASSERT_EQ(Save(R"({"file_path":"one.json"})").result(), http::status::ok);
  EXPECT_EQ(Lines("Dashboard: 1 flows saved to " + flows_ + "/one.json " + uid).size(), 1u);
  const size_t cleared = Lines("Dashboard: flows cleared " + uid).size();
  ASSERT_EQ(dashboard_.Send(Request("DELETE", "/flows")).result(), http::status::ok);
  EXPECT_EQ(Lines("Dashboard: flows cleared " + uid).size(), cleared + 1);
}

TEST_F(DashboardServerTest, SavedFilesAreBoundedOldestRemovedFirst) {
  ASSERT_TRUE(dashboard_.started());
  dashboard_.Add(sample_flow());
  DashboardConfig config;
  config.max_saved_files = 3;
  const size_t one = saved_flows_text({sample_flow()}).size();
  config.max_saved_bytes = 4 * one;
  RunningDashboard bounded(nullptr, config);
  ASSERT_TRUE(bounded.started());
  bounded.Add(sample_flow());
  // Each save is given a later time than the last one, as the clock
  // may not have moved on between two saves.
  time_t clock = 1700000000;
  const auto save = [&](const std::string& name) {
    const std::string body = R"({"file_path":")" + name + R"("})";
    const auto response = bounded.Send(
        "POST /flows/save HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bounded.port()) + "\r\n" +
        DashboardAuthorization() + "\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    const struct timespec times[2] = {{clock, 0}, {clock, 0}};
    utimensat(AT_FDCWD, (flows_ + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW);
    ++clock;
    return response;
  };
  // What is no saved-flows file stays whatever the bounds.
  std::filesystem::create_directories(flows_);
  WriteFileBytes(flows_ + "/notes.txt", std::string(10 * one, 'n'));
  for (const std::string name : {"a.json", "b.json", "c.json", "d.json", "e.json"}) {
    ASSERT_EQ(save(name).result(), http::status::ok) << name;
  }
  std::vector<std::string> names = FlowsFolder();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c.json", "d.json", "e.json", "notes.txt"}));
  EXPECT_EQ(Lines("Dashboard: removed " + flows_ + "/a.json, the oldest saved flows").size(), 1u);
  // Saving over a kept name makes it the newest.
  ASSERT_EQ(save("c.json").result(), http::status::ok);
  ASSERT_EQ(save("f.json").result(), http::status::ok);
  names = FlowsFolder();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c.json", "e.json", "f.json", "notes.txt"}));

  // A file alone over the bytes bound is not kept; the others stay.
  for (int i = 0; i < 40; ++i) {
    Flow big = sample_flow();
    big.flow_id = "B" + std::to_string(i);
    bounded.Add(big);
  }
  const auto refused = save("g.json");
  EXPECT_EQ(refused.result(), http::status::internal_server_error);
  EXPECT_EQ(refused.body().rfind(R"({"flow_count":0,"file_path":"error: the saved flows are over)", 0), 0u)
      << refused.body();
  names = FlowsFolder();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c.json", "e.json", "f.json", "notes.txt"}));
}

TEST(DashboardRequestGuardTest, Credentials) {
  EXPECT_EQ(bearer_credential("Bearer abc"), "abc");
  EXPECT_EQ(bearer_credential("  BEARER   abc  "), "abc");
  EXPECT_EQ(bearer_credential("Bearer"), "");
  EXPECT_EQ(bearer_credential("Bearerabc"), "");
  EXPECT_EQ(bearer_credential("Basic abc"), "");
  EXPECT_EQ(cookie_value("a=1; korva_dashboard=t; b=2", "korva_dashboard"), "t");
  EXPECT_EQ(cookie_value("xkorva_dashboard=t", "korva_dashboard"), "");
  EXPECT_EQ(cookie_value("korva_dashboard", "korva_dashboard"), "");
  EXPECT_EQ(cookie_value("", "korva_dashboard"), "");
  EXPECT_EQ(query_value("/?token=t", "token"), "t");
  EXPECT_EQ(query_value("/?a=1&token=t&token=u", "token"), "t");
  EXPECT_EQ(query_value("/?token", "token"), "");
  EXPECT_EQ(query_value("/?xtoken=t", "token"), std::nullopt);
  EXPECT_EQ(query_value("/", "token"), std::nullopt);
}

TEST(DashboardRequestGuardTest, FileNames) {
  for (const char* name : {"a", "saved_traffic_flows_2026-01-02T03-04-05.json", "x.y.z", "A-1_b"}) {
    EXPECT_EQ(file_name_error(name), "") << name;
  }
  for (const char* name : {"", ".x", "..", "a/b", "a\\b", "a b", "a\nb", "é.json", "a:b"}) {
    EXPECT_NE(file_name_error(name), "") << name;
  }
  EXPECT_EQ(file_name_error(std::string(255, 'a')), "");
  EXPECT_NE(file_name_error(std::string(256, 'a')), "");
  EXPECT_TRUE(is_json_content_type("Application/JSON; charset=utf-8"));
  EXPECT_FALSE(is_json_content_type("application/jsonx"));
  EXPECT_FALSE(is_json_content_type("text/plain"));
}

}  // namespace
}  // namespace korva::dashboard
