#include "proxy/body_decoder.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

#include "support/Deflated.h"

namespace korva::http_proxy {
namespace {

std::string brotli(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

TEST(BodyDecoderTest, Encodings) {
  const std::string text = "{\"model\":\"gpt-x\",\"choices\":[]}";
  const std::string gzip = Deflated(text, 16 + MAX_WBITS);
  const std::string large(200000, 'a');
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> encoding;
    size_t limit;
    std::string decoded;
    DecodeOutcome outcome;
  };
  constexpr auto kWhole = DecodeOutcome::kComplete;
  constexpr auto kUnknown = DecodeOutcome::kUnknownCoding;
  constexpr auto kCorrupt = DecodeOutcome::kCorrupt;
  constexpr auto kOver = DecodeOutcome::kOverLimit;
  const Case cases[] = {
      {"none", text, std::nullopt, 1000, text, kWhole},
      {"identity", text, "identity", 1000, text, kWhole},
      {"gzip", gzip, "gzip", 1000, text, kWhole},
      {"gzip at the limit", gzip, "gzip", text.size(), text, kWhole},
      {"gzip one byte over the limit", gzip, "gzip", text.size() - 1, text.substr(0, text.size() - 1),
       kOver},
      {"GZIP", gzip, "GZIP", 1000, text, kWhole},
      {"raw deflate", Deflated(text, -MAX_WBITS), "deflate", 1000, text, kWhole},
      {"zlib-wrapped deflate", Deflated(text, MAX_WBITS), "deflate", 1000, text, kWhole},
      {"zlib-wrapped DEFLATE", Deflated(text, MAX_WBITS), "DEFLATE", 1000, text, kWhole},
      {"not deflate at all", "plain", "deflate", 1000, "", kCorrupt},
      {"capped zlib-wrapped deflate", Deflated(large, MAX_WBITS), "deflate", 70000,
       large.substr(0, 70000), kOver},
      {"capped raw deflate", Deflated(large, -MAX_WBITS), "deflate", 70000,
       large.substr(0, 70000), kOver},
      {"br", brotli(text), "br", 1000, text, kWhole},
      {"gzip with an empty first member", Deflated("") + gzip, "gzip", 1000, text, kWhole},
      {"gzip in two members", Deflated(text.substr(0, 9)) + Deflated(text.substr(9)), "gzip", 1000,
       text, kWhole},
      {"capped gzip in two members", Deflated(large) + Deflated(large), "gzip", 250000,
       large + large.substr(0, 50000), kOver},
      {"deflate, gzip", Deflated(Deflated(text, MAX_WBITS)), "deflate, gzip", 1000, text, kWhole},
      {"gzip, br", brotli(gzip), "gzip, br", 1000, text, kWhole},
      {"identity in a stack", brotli(gzip), "gzip,identity ,br", 1000, text, kWhole},
      {"unknown outer coding", gzip, "gzip, zstd", 1000, gzip, kUnknown},
      {"unknown inner coding", Deflated(gzip), "zstd, gzip", 1000, gzip, kUnknown},
      {"truncated gzip", gzip.substr(0, gzip.size() - 12), "gzip", 1000, text.substr(0, 10), kCorrupt},
      {"not gzip at all", "plain", "gzip", 1000, "", kCorrupt},
      {"capped gzip", Deflated(large, 16 + MAX_WBITS), "gzip", 70000, large.substr(0, 70000), kOver},
      {"capped br", brotli(large), "br", 70000, large.substr(0, 70000), kOver},
  };
  for (const Case& c : cases) {
    const DecodedBody checked = decode_body_checked(
        c.body, c.encoding ? std::optional<std::string_view>(*c.encoding) : std::nullopt, c.limit);
    const std::string& decoded = checked.text;
    EXPECT_EQ(checked.outcome, c.outcome) << c.what;
    if (std::string(c.what) == "truncated gzip") {
      // A partial result: a prefix of the text, possibly empty.
      EXPECT_EQ(text.rfind(decoded, 0), 0u) << c.what;
      EXPECT_LT(decoded.size(), text.size()) << c.what;
    } else {
      EXPECT_EQ(decoded, c.decoded) << c.what;
    }
  }
}

}  // namespace
}  // namespace korva::http_proxy
