#include "proxy/flow_store.h"

#include <sys/stat.h>
#include <gtest/gtest.h>

#include <utility>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "korva/utf8.h"
#include "support/FileFixtures.h"
#include "support/TempDir.h"

namespace korva {
namespace {

namespace asio = boost::asio;

Flow flow_with_id(std::string id) {
  Flow flow;
  flow.flow_id = std::move(id);
  flow.status = "passed";
  flow.timestamp = "1700000000000";
  flow.protocol = "HTTP";
  flow.http_version = "HTTP/1.1";
  return flow;
}

class FlowStoreTest : public testing::Test {
 protected:
  template <typename T>
  T run(asio::awaitable<T> work) {
    return asio::co_spawn(pool_, std::move(work), asio::use_future).get();
  }
  void run(asio::awaitable<void> work) { asio::co_spawn(pool_, std::move(work), asio::use_future).get(); }

  std::vector<std::string> ids(FlowStore& store) {
    std::vector<std::string> out;
    for (const Flow& flow : run(store.get_flows())) out.push_back(flow.flow_id);
    return out;
  }

  TempDir dir_;
  asio::thread_pool pool_{4};
};

TEST_F(FlowStoreTest, FlowIdsAndCreationValues) {
  EXPECT_EQ(flow_data::format_flow_id(1), "F000001");
  EXPECT_EQ(flow_data::format_flow_id(1000000), "F1000000");
  const std::string first = flow_data::next_flow_id();
  EXPECT_EQ(first.size(), 7u);
  EXPECT_NE(flow_data::next_flow_id(), first);

  const Flow flow = flow_data::new_flow("F000001");
  EXPECT_EQ(flow.status, "passed");
  EXPECT_EQ(flow.protocol, "HTTP");
  EXPECT_EQ(flow.http_version, "HTTP/1.1");
  EXPECT_FALSE(flow.timestamp.empty());
  EXPECT_EQ(flow.response_status, 0);
  EXPECT_FALSE(flow.model);
}

TEST_F(FlowStoreTest, BodiesAreCutOnCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t limit;
    std::string expected;
  };
  const std::string ascii(70000, 'a');
  const Case cases[] = {
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd... [truncated 1 bytes]"},
      {"ab\xE2\x82\xAC", 4, "ab... [truncated 3 bytes]"},
      {"a\xF0\x9F\x98\x80", 4, "a... [truncated 4 bytes]"},
      {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9... [truncated 2 bytes]"},
      {"abc", 0, "... [truncated 3 bytes]"},
      {ascii, 65536, ascii.substr(0, 65536) + "... [truncated 4464 bytes]"},
  };
  for (const Case& c : cases) EXPECT_EQ(flow_data::truncate_body(c.text, c.limit), c.expected);
  EXPECT_EQ(flow_data::body_text("ok\xFF", 100), "ok\xEF\xBF\xBD");
  // Of a longer body only the start was kept: the marker counts the rest too.
  EXPECT_EQ(flow_data::body_text("abcdef", 6, 4), "abcd... [truncated 2 bytes]");
  EXPECT_EQ(flow_data::body_text("abcdef", 100, 4), "abcd... [truncated 96 bytes]");
  EXPECT_EQ(flow_data::body_text("ab", 100, 4), "ab... [truncated 98 bytes]");
}

// A body's text converts only the part shown, yet reads as the whole body
// converted and cut: ill-formed bytes and characters at and around the cut.
TEST_F(FlowStoreTest, ABodysTextIsTheWholeBodyConvertedAndCut) {
  const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF",
                                "\xE2\x82", "\xF0\x9F", "\x80"};
  std::string body;
  for (int i = 0; i < 40; ++i) body += pieces[(i * 5 + i / 8) % 8];
  for (size_t limit = 0; limit <= body.size() * 3 + 2; ++limit) {
    for (size_t kept = 0; kept <= body.size(); kept += 7) {
      const std::string_view part(body.data(), kept);
      const std::string whole = flow_data::truncate_body(to_utf8_lossy(part), limit);
      EXPECT_EQ(flow_data::body_text(part, limit), whole) << limit << " " << kept;
      // Kept from a body 10 bytes longer: the marker counts those too.
      const std::string converted = to_utf8_lossy(part);
      const std::string shown = flow_data::truncate_body(converted + std::string(10, 'x'), limit);
      const size_t cut = shown.find("... [truncated ");
      const std::string start = shown.substr(0, std::min(cut, converted.size()));
      EXPECT_EQ(flow_data::body_text(part, kept + 10, limit),
                start + "... [truncated " + std::to_string(converted.size() - start.size() + 10) +
                    " bytes]")
          << limit << " " << kept;
    }
  }
}

TEST_F(FlowStoreTest, AFullStoreDropsItsOldest) {
  FlowStore two(2, 65536, pool_.get_executor());
  for (const char* id : {"F1", "F2", "F3"}) run(two.add_flow(flow_with_id(id)));
  EXPECT_EQ(ids(two), (std::vector<std::string>{"F2", "F3"}));
  Flow replaced = flow_with_id("F2");
  replaced.host = "new";
  run(two.add_flow(replaced));
  EXPECT_EQ(ids(two), (std::vector<std::string>{"F2", "F3"}));
  EXPECT_EQ(run(two.get_flows())[0].host, "new");

  FlowStore none(0, 65536, pool_.get_executor());
  for (const char* id : {"F1", "F2", "F3"}) run(none.add_flow(flow_with_id(id)));
  EXPECT_EQ(ids(none), std::vector<std::string>{"F3"});
  run(none.clear());
  EXPECT_TRUE(ids(none).empty());
  EXPECT_EQ(none.max_body_size(), 65536u);
}

TEST_F(FlowStoreTest, SavedFiles) {
  FlowStore store(10, 65536, pool_.get_executor());
  const std::string empty_path = dir_.Sub("empty.json");
  EXPECT_EQ(std::get<size_t>(run(store.save_to_file(empty_path))), 0u);
  EXPECT_EQ(ReadFileBytes(empty_path), "{\n  \"flows\": []\n}");

  Flow flow = flow_with_id("F000001");
  flow.request_headers = {{"b", "2"}, {"a", "1"}};
  flow.ws_messages = {{"send", "text", "hi", "1"}};
  run(store.add_flow(flow));
  const std::string path = dir_.Sub("flows.json");
  // A link at the name is replaced, not followed.
  std::filesystem::create_symlink(dir_.Sub("elsewhere"), path);
  EXPECT_EQ(std::get<size_t>(run(store.save_to_file(path))), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("elsewhere")));
  EXPECT_EQ(ReadFileBytes(path),
            "{\n"
            "  \"flows\": [\n"
            "    {\n"
            "      \"flow_id\": \"F000001\",\n"
            "      \"host\": \"\",\n"
            "      \"http_version\": \"HTTP/1.1\",\n"
            "      \"input_tokens\": null,\n"
            "      \"model\": null,\n"
            "      \"output_tokens\": null,\n"
            "      \"protocol\": \"HTTP\",\n"
            "      \"raw_request\": \"\",\n"
            "      \"raw_response\": \"\",\n"
            "      \"request_headers\": {\n"
            "        \"a\": \"1\",\n"
            "        \"b\": \"2\"\n"
            "      },\n"
            "      \"request_method\": \"\",\n"
            "      \"request_url\": \"\",\n"
            "      \"response_headers\": {},\n"
            "      \"response_status\": 0,\n"
            "      \"status\": \"passed\",\n"
            "      \"timestamp\": \"1700000000000\",\n"
            "      \"tool_calls\": [],\n"
            "      \"user_agent\": \"\",\n"
            "      \"ws_messages\": [\n"
            "        {\n"
            "          \"direction\": \"send\",\n"
            "          \"opcode\": \"text\",\n"
            "          \"payload\": \"hi\",\n"
            "          \"timestamp\": \"1\"\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto failed = run(store.save_to_file(dir_.Sub("missing/flows.json")));
  ASSERT_TRUE(std::holds_alternative<SaveError>(failed));
  EXPECT_NE(std::get<SaveError>(failed).message.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(ids(store), std::vector<std::string>{"F000001"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

TEST_F(FlowStoreTest, AddersDuringASaveLoseNoFlow) {
  FlowStore store(100000, 65536, pool_.get_executor());
  constexpr int kAdders = 16;
  constexpr int kEach = 50;
  std::vector<std::future<void>> work;
  work.push_back(asio::co_spawn(
      pool_,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 5; ++i) {
          EXPECT_TRUE(std::holds_alternative<size_t>(co_await store.save_to_file(dir_.Sub("s.json"))));
        }
      },
      asio::use_future));
  for (int adder = 0; adder < kAdders; ++adder) {
    work.push_back(asio::co_spawn(
        pool_,
        [&store, adder]() -> asio::awaitable<void> {
          for (int i = 0; i < kEach; ++i) {
            co_await store.add_flow(flow_with_id(std::to_string(adder) + "-" + std::to_string(i)));
          }
        },
        asio::use_future));
  }
  for (std::future<void>& done : work) done.get();
  EXPECT_EQ(run(store.get_flows()).size(), static_cast<size_t>(kAdders * kEach));
}

}  // namespace
}  // namespace korva
