#include "proxy/websocket.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace korva::websocket {
namespace {

namespace http = boost::beast::http;

void fill(boost::beast::flat_buffer& buffer, const std::string& bytes) {
  auto space = buffer.prepare(bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
}

std::string unmasked_frame(uint8_t first, const std::string& payload) {
  std::string frame(1, static_cast<char>(first));
  if (payload.size() < 126) {
    frame += static_cast<char>(payload.size());
  } else {
    frame += '\x7E';
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  }
  return frame + payload;
}

// The RFC 6455 section 5.7 masked "Hello".
const std::string kMaskedHello("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11);

TEST(WebSocketTest, Frames) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string opcode;
    std::string preview;
    size_t raw_length;
  };
  const std::string binary(10000, '\xFF');
  const Case cases[] = {
      {"masked text", kMaskedHello, "text", "Hello", 11},
      {"unmasked text", unmasked_frame(0x81, "Hello"), "text", "Hello", 7},
      {"16-bit length of 5", std::string("\x82\x7E\x00\x05", 4) + "abcde", "binary", "abcde", 9},
      {"opcode 3", unmasked_frame(0x83, ""), "unknown", "", 2},
      {"close", unmasked_frame(0x88, "\x03\xE8"), "close", "\x03\xEF\xBF\xBD", 4},
      {"ping without fin", unmasked_frame(0x09, "p"), "ping", "p", 3},
      {"64-bit length", std::string("\x8A\x7F\0\0\0\0\0\0\0\x02", 10) + "ok", "pong", "ok", 12},
  };
  for (const Case& c : cases) {
    boost::beast::flat_buffer buffer;
    fill(buffer, c.bytes);
    auto result = parse_frame(kMaxFrameSize, buffer);
    ASSERT_TRUE(std::holds_alternative<ParsedFrame>(result)) << c.what;
    const ParsedFrame& frame = std::get<ParsedFrame>(result);
    EXPECT_EQ(frame.opcode, c.opcode) << c.what;
    EXPECT_EQ(frame.preview, c.preview) << c.what;
    EXPECT_EQ(frame.raw, c.bytes.substr(0, c.raw_length)) << c.what;
    EXPECT_EQ(buffer.size(), 0u) << c.what;
  }

  // A long binary payload: the preview holds its first 8192 bytes.
  boost::beast::flat_buffer buffer;
  fill(buffer, unmasked_frame(0x82, binary));
  const ParsedFrame frame = std::get<ParsedFrame>(parse_frame(kMaxFrameSize, buffer));
  EXPECT_EQ(frame.preview.size(), 8192u * 3);
  EXPECT_EQ(frame.raw.size(), 10004u);
}

TEST(WebSocketTest, PartialAndOversizedFrames) {
  boost::beast::flat_buffer buffer;
  fill(buffer, kMaskedHello + kMaskedHello.substr(0, 6));
  EXPECT_TRUE(std::holds_alternative<ParsedFrame>(parse_frame(kMaxFrameSize, buffer)));
  EXPECT_EQ(buffer.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_frame(kMaxFrameSize, buffer)));
  EXPECT_EQ(buffer.size(), 6u);
  fill(buffer, kMaskedHello.substr(6));
  EXPECT_EQ(std::get<ParsedFrame>(parse_frame(kMaxFrameSize, buffer)).preview, "Hello");

  for (const std::string& partial : {std::string("\x81"), std::string("\x81\x7E\x01", 3),
                                     std::string("\x81\x7F\0\0\0\0\0\0", 8)}) {
    boost::beast::flat_buffer short_buffer;
    fill(short_buffer, partial);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_frame(kMaxFrameSize, short_buffer)));
  }

  // 33554433 announced: refused as soon as the header is there.
  boost::beast::flat_buffer big;
  fill(big, std::string("\x82\x7F\0\0\0\0\x02\0\0\x01", 10));
  auto refused = parse_frame(kMaxFrameSize, big);
  ASSERT_TRUE(std::holds_alternative<FrameError>(refused));
  EXPECT_EQ(std::get<FrameError>(refused).message, "websocket frame too large");
  boost::beast::flat_buffer huge;
  fill(huge, std::string("\x82\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10));
  ASSERT_TRUE(std::holds_alternative<FrameError>(parse_frame(SIZE_MAX, huge)));
  EXPECT_EQ(std::get<FrameError>(parse_frame(SIZE_MAX, huge)).message,
            "websocket frame length overflow");
}

RequestHead upgrade_request(const std::string& connection, const std::string& upgrade,
                            bool key = true) {
  RequestHead head;
  head.method(http::verb::get);
  head.target("/socket?x=1");
  head.set(http::field::host, "example.test");
  if (!connection.empty()) head.set(http::field::connection, connection);
  if (!upgrade.empty()) head.set(http::field::upgrade, upgrade);
  if (key) head.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  return head;
}

TEST(WebSocketTest, UpgradeTest) {
  EXPECT_TRUE(is_websocket_upgrade(upgrade_request("Upgrade", "websocket")));
  EXPECT_TRUE(is_websocket_upgrade(upgrade_request("keep-alive, Upgrade", "WebSocket")));
  EXPECT_FALSE(is_websocket_upgrade(upgrade_request("Upgrade", "websocket", false)));
  EXPECT_FALSE(is_websocket_upgrade(upgrade_request("keep-alive", "websocket")));
  EXPECT_FALSE(is_websocket_upgrade(upgrade_request("", "websocket")));
  EXPECT_FALSE(is_websocket_upgrade(upgrade_request("Upgrade", "h2c")));
  EXPECT_FALSE(is_websocket_upgrade(upgrade_request("Upgrade\x01", "websocket")));
  RequestHead post = upgrade_request("Upgrade", "websocket");
  post.method(http::verb::post);
  EXPECT_FALSE(is_websocket_upgrade(post));
}

TEST(WebSocketTest, UpgradeRequestUpstream) {
  RequestHead head = upgrade_request("Upgrade", "websocket");
  head.insert("X-Tavix-Token", "forged");
  head.insert("X-Binary", "a\x01");
  head.insert("Sec-WebSocket-Version", "13");
  EXPECT_EQ(build_upgrade_request(head),
            "GET /socket?x=1 HTTP/1.1\r\nhost: example.test\r\nconnection: Upgrade\r\n"
            "upgrade: websocket\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "sec-websocket-version: 13\r\n\r\n");
  head.target("http://example.test");
  EXPECT_EQ(build_upgrade_request(head).substr(0, 16), "GET / HTTP/1.1\r\n");
  head.target("ws://example.test/a/b?c");
  EXPECT_EQ(build_upgrade_request(head).substr(0, 20), "GET /a/b?c HTTP/1.1\r");
}

TEST(WebSocketTest, ResponseHeads) {
  const std::string ok =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection:Upgrade\r\n"
      "Sec-WebSocket-Accept:  s3pPLMBiTxaQ9kYGzzhZRbK+xOo= \r\n\r\n\x81\x02hi";
  const std::optional<ResponseHead> head = parse_response_head(ok);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 101);
  EXPECT_EQ(head->length, ok.size() - 4);
  EXPECT_EQ(head->headers,
            (HeaderList{{"Upgrade", "websocket"},
                        {"Connection", "Upgrade"},
                        {"Sec-WebSocket-Accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="}}));
  for (const std::string bad : {
           "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n",  // incomplete
           "HTTP/1.1 101 OK\r\nNoColon\r\n\r\n",
           "HTTP/1.1 abc OK\r\n\r\n",
           "HTTP/1.1 099 OK\r\n\r\n",
           "HTTP/1.1 1000 OK\r\n\r\n",
           "HTTP/1.1\r\n\r\n",
           "HTTP/1.1 200 \xFF\r\n\r\n",
       }) {
    EXPECT_FALSE(parse_response_head(bad)) << bad;
  }
  EXPECT_EQ(parse_response_head("HTTP/1.1 404\r\n\r\n")->status, 404);
  EXPECT_EQ(find_subsequence("abc", ""), std::nullopt);
  EXPECT_EQ(find_subsequence("ab", "abc"), std::nullopt);
  EXPECT_EQ(find_subsequence("xabcabc", "abc"), 1u);
}

TEST(WebSocketTest, ClientResponses) {
  const HeaderList upstream = {{"upgrade", "websocket"},
                               {"connection", "Upgrade"},
                               {"sec-websocket-accept", "abc"},
                               {"keep-alive", "timeout=5"},
                               {"bad name", "x"},
                               {"x-split", "a\nb"}};
  const Response switching = build_client_response(101, upstream, "");
  EXPECT_EQ(switching.result_int(), 101u);
  EXPECT_EQ(std::distance(switching.begin(), switching.end()), 3);
  EXPECT_EQ(switching[http::field::upgrade], "websocket");
  EXPECT_EQ(switching[http::field::connection], "Upgrade");
  EXPECT_EQ(switching["sec-websocket-accept"], "abc");

  const Response refused = build_client_response(403, upstream, "no");
  EXPECT_EQ(refused.result_int(), 403u);
  EXPECT_EQ(refused.find(http::field::upgrade), refused.end());
  EXPECT_EQ(refused.find(http::field::connection), refused.end());
  EXPECT_EQ(refused["sec-websocket-accept"], "abc");
  EXPECT_EQ(refused.body(), "no");

  const Response error = proxy_error_response("Failed to connect to upstream");
  EXPECT_EQ(error.result_int(), 502u);
  EXPECT_EQ(error.body(), "Failed to connect to upstream");
}

TEST(WebSocketTest, NamesAndHopByHop) {
  EXPECT_EQ(opcode_name(0), "continuation");
  EXPECT_EQ(opcode_name(10), "pong");
  EXPECT_EQ(opcode_name(15), "unknown");
  EXPECT_TRUE(is_hop_by_hop("Transfer-Encoding"));
  EXPECT_TRUE(is_hop_by_hop("PROXY-CONNECTION"));
  EXPECT_FALSE(is_hop_by_hop("content-length"));
}

}  // namespace
}  // namespace korva::websocket
