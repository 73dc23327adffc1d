#include "proxy/tls_connection.h"

#include <gtest/gtest.h>

#include <string>

namespace korva {
namespace {

TEST(TlsConnectionTest, ServerNamesALeafIsMadeFor) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"localhost", true},
      {"api.example-1.test", true},
      {"under_score.test", true},
      {"*.example.test", true},
      {"127.0.0.1", true},
      {"::1", true},
      {std::string(253, 'a'), true},
      {std::string(254, 'a'), false},
      {"", false},
      {"a..b", false},
      {"example.test.", false},
      {"a.*.test", false},
      {"*a.test", false},
      {"bad/name", false},
      {"bad\\name", false},
      {"bad name", false},
      {"bad\0name"s, false},
      // An address followed by more is not an address.
      {"127.0.0.1\0/x"s, false},
      {"fe80::1%eth0", false},
      {"fe80::1%a/b c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tls_proxy::is_valid_server_name(c.name), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace korva
