#include "proxy/http_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korva {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(HttpFramingTest, OnlyHeadsReadableOneWayPass) {
  struct Case {
    Fields fields;
    const char* fault;  // nullptr: sound
  };
  const std::vector<Case> cases = {
      {{{"Content-Length", "3"}}, nullptr},
      {{{"Transfer-Encoding", "chunked"}}, nullptr},
      {{{"Transfer-Encoding", "gzip, Chunked"}}, nullptr},
      {{{"Content-Length", "3"}, {"content-length", " 3"}}, nullptr},
      {{{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}},
       "Content-Length with Transfer-Encoding"},
      {{{"Content-Length", "3"}, {"Content-Length", "4"}}, "conflicting Content-Length"},
      {{{"Transfer-Encoding", "chunked, gzip"}}, "Transfer-Encoding not ending in chunked"},
      {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}},
       "Transfer-Encoding not ending in chunked"},
      {{{"X-Odd", std::string("a\0b", 3)}}, "control character in header X-Odd"},
  };
  for (const Case& c : cases) {
    boost::beast::http::fields fields;
    for (const auto& [name, value] : c.fields) fields.insert(name, value);
    const std::optional<std::string> fault = http_framing::ambiguity(fields);
    if (c.fault == nullptr) {
      EXPECT_FALSE(fault) << c.fields.front().first << ": " << *fault;
    } else {
      EXPECT_EQ(fault.value_or("sound"), c.fault);
    }
  }
}

TEST(HttpFramingTest, RequestHeadsAHttp11ServerRefuses) {
  struct Case {
    unsigned version;
    Fields fields;
    const char* fault;  // nullptr: sound
  };
  const std::vector<Case> cases = {
      {11, {{"Host", "a"}, {"Transfer-Encoding", "chunked"}}, nullptr},
      {10, {{"Host", "a"}, {"Content-Length", "3"}}, nullptr},
      {10, {{"Transfer-Encoding", "chunked"}}, "Transfer-Encoding in an HTTP/1.0 request"},
      {11, {{"Host", "a"}, {"host", "a"}}, "more than one Host header"},
      {11, {{"Host", "a"}, {"Content-Length", "1"}, {"Content-Length", "2"}},
       "conflicting Content-Length"},
  };
  for (const Case& c : cases) {
    boost::beast::http::request_header<> head;
    head.version(c.version);
    for (const auto& [name, value] : c.fields) head.insert(name, value);
    const std::optional<std::string> fault = http_framing::request_fault(head);
    if (c.fault == nullptr) {
      EXPECT_FALSE(fault) << *fault;
    } else {
      EXPECT_EQ(fault.value_or("sound"), c.fault);
    }
  }
}

TEST(HttpFramingTest, TheDeclaredLengthIsANumberOrNothing) {
  const std::vector<std::pair<Fields, std::optional<uint64_t>>> cases = {
      {{{"Content-Length", "1024"}}, 1024},
      {{{"Content-Length", " 0 "}}, 0},
      {{{"Content-Length", "18446744073709551615"}}, UINT64_MAX},
      {{{"Content-Length", "18446744073709551616"}}, std::nullopt},
      {{{"Content-Length", "-1"}}, std::nullopt},
      {{{"Content-Length", "12ab"}}, std::nullopt},
      {{{"Content-Length", ""}}, std::nullopt},
      {{{"Transfer-Encoding", "chunked"}}, std::nullopt},
  };
  for (const auto& [fields, length] : cases) {
    boost::beast::http::fields head;
    for (const auto& [name, value] : fields) head.insert(name, value);
    EXPECT_EQ(http_framing::declared_length(head), length) << fields.front().second;
  }
}

}  // namespace
}  // namespace korva
