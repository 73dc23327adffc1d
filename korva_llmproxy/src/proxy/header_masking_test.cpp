#include "proxy/header_masking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_defs/module_policy.h"

namespace korva {
namespace {

const std::vector<std::string> kShipped = LoggingConfig().masked_headers;

TEST(HeaderMaskingTest, HeadersOfCredentialNamesAreMaskedWhole) {
  struct Case {
    std::string name;
    std::string value;
    bool masked;
  };
  const Case cases[] = {
      {"Authorization", "Bearer sk-proj-OpenAiSecret", true},
      {"proxy-authorization", "Basic dXNlcjpwYXNz", true},
      {"x-goog-api-key", "AIzaSyGoogSecret", true},
      {"X-API-KEY", "sk-ant-AnthropicSecret", true},
      {"api-key", "azure-secret", true},
      {"cookie", "sid=secret", true},
      {"Set-Cookie", "sid=secret; HttpOnly", true},
      {"x-auth-token", "secret", true},
      {"x-tavix-token", "secret", true},
      {"X-Session-Id", "secret", true},
      {"x-client-secret", "secret", true},
      {"x-db-password", "secret", true},
      {"OAuth-Thing", "secret", true},
      {"content-type", "application/json", false},
      {"user-agent", "curl/8", false},
      {"openai-organization", "org-1", false},
      {"host", "api.openai.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_masked_header(c.name, kShipped), c.masked);
    EXPECT_EQ(is_masked_header(c.name, {}), c.masked) << "by rule alone";
    EXPECT_EQ(shown_header_value(c.name, c.value, kShipped), c.masked ? "***" : c.value);
  }
  // Headers whose value is a URL show it with its credentials masked.
  EXPECT_EQ(shown_header_value("Referer", "https://a.test/?token=t&x=1", kShipped),
            "https://a.test/?token=***&x=1");
  EXPECT_EQ(shown_header_value("location", "/next?key=AIzaS", kShipped), "/next?key=***");
  EXPECT_EQ(shown_header_value("Content-Location", "/x?session=s", kShipped), "/x?session=***");
  EXPECT_EQ(shown_header_value("x-echo", "/x?session=s", kShipped), "/x?session=s");
  // The policy's own names are masked as well, in any case.
  EXPECT_TRUE(is_masked_header("X-Custom", {"x-custom"}));
  EXPECT_FALSE(is_masked_header("X-Custom", kShipped));
}

TEST(HeaderMaskingTest, QueryParametersOfCredentialNamesAreMaskedWhole) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent"
       "?key=AIzaSyA1b2C3d4E5f6",
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent"
       "?key=***"},
      {"/v1/models/g:streamGenerateContent?alt=sse&key=AIzaSecret",
       "/v1/models/g:streamGenerateContent?alt=sse&key=***"},
      {"/x?access_token=ya29.Secret&limit=5", "/x?access_token=***&limit=5"},
      {"/x?KEY=a&Api-Key=b&session=c&client_secret=d&password=e&auth=f",
       "/x?KEY=***&Api-Key=***&session=***&client_secret=***&password=***&auth=***"},
      // Encoded names are read as a server reads them.
      {"/x?ke%79=AIzaSecret&to+ken=x", "/x?ke%79=***&to+ken=x"},
      {"/x?a%20key=s", "/x?a%20key=***"},
      // The policy's names count for parameters too.
      {"/x?authorization=Bearer%20sk-1", "/x?authorization=***"},
      {"/x?session=abc#frag", "/x?session=***#frag"},
      {"/x?key=&q=1", "/x?key=***&q=1"},
      {"/x?q=token&limit=key", "/x?q=token&limit=key"},
      {"/x?key", "/x?key"},
      {"/x?", "/x?"},
      {"/x?&&key=s&", "/x?&&key=***&"},
      {"/v1/chat/completions", "/v1/chat/completions"},
      {"/a%3Fkey=s", "/a%3Fkey=s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(shown_url(c.url, kShipped), c.shown);
  }
  EXPECT_EQ(shown_url("/x?x-custom=s", {"x-custom"}), "/x?x-custom=***");
}

}  // namespace
}  // namespace korva
