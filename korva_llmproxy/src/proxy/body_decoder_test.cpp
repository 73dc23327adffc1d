#include "proxy/body_decoder.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace korva::http_proxy {
namespace {

// `window_bits`: 16 + 15 gzip, -15 raw deflate, 15 zlib.
std::string deflated(const std::string& text, int window_bits) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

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
  const std::string gzip = deflated(text, 16 + MAX_WBITS);
  const std::string large(200000, 'a');
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> encoding;
    size_t limit;
    std::string decoded;
  };
  const Case cases[] = {
      {"none", text, std::nullopt, 1000, text},
      {"identity", text, "identity", 1000, text},
      {"gzip", gzip, "gzip", 1000, text},
      {"GZIP", gzip, "GZIP", 1000, text},
      {"raw deflate", deflated(text, -MAX_WBITS), "deflate", 1000, text},
      {"zlib-wrapped deflate", deflated(text, MAX_WBITS), "deflate", 1000, ""},
      {"br", brotli(text), "br", 1000, text},
      {"gzip, br is gzip", gzip, "gzip, br", 1000, text},
      {"truncated gzip", gzip.substr(0, gzip.size() - 12), "gzip", 1000, text.substr(0, 10)},
      {"not gzip at all", "plain", "gzip", 1000, ""},
      {"capped gzip", deflated(large, 16 + MAX_WBITS), "gzip", 70000, large.substr(0, 70000)},
      {"capped br", brotli(large), "br", 70000, large.substr(0, 70000)},
  };
  for (const Case& c : cases) {
    const std::string decoded = decode_body(
        c.body, c.encoding ? std::optional<std::string_view>(*c.encoding) : std::nullopt, c.limit);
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
