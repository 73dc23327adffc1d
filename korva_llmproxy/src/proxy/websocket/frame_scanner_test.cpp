#include "proxy/websocket/frame_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korva::websocket {
namespace {

// A frame with FIN set, masked with a fixed key when `masked`; `claimed`
// overrides the length field.
std::string Frame(uint8_t opcode, const std::string& payload, bool masked,
                  uint64_t claimed = UINT64_MAX) {
  const uint64_t length = claimed == UINT64_MAX ? payload.size() : claimed;
  std::string frame(1, static_cast<char>(0x80 | opcode));
  const int mask_bit = masked ? 0x80 : 0;
  if (length < 126) {
    frame += static_cast<char>(mask_bit | static_cast<int>(length));
  } else if (length < 65536) {
    frame += static_cast<char>(mask_bit | 126);
    for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
  }
  if (!masked) return frame + payload;
  const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
  frame.append(key, 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

struct Scanned {
  std::string forwarded;
  std::vector<std::string> events;
  std::optional<FrameError> error;
};

// Feeds `bytes` in pieces of `piece` bytes.
Scanned Scan(const std::string& bytes, size_t piece) {
  FrameScanner scanner;
  Scanned out;
  const FrameEvents events{
      [&](std::string_view opcode) { out.events.push_back("start " + std::string(opcode)); },
      [&](std::string preview) { out.events.push_back("preview " + preview); }};
  for (size_t at = 0; at < bytes.size() && !out.error; at += piece) {
    out.error = scanner.scan(std::string_view(bytes).substr(at, piece), out.forwarded, events);
  }
  return out;
}

// Whatever the read sizes, the bytes go on unchanged and each frame is
// reported once, its preview unmasked and cut at kPreviewBytes.
TEST(FrameScannerTest, ReadSizesChangeNothing) {
  const std::string big(70000, 'b');
  const std::string input = Frame(0x1, "hi", true) + Frame(0x9, "", false) +
                            Frame(0x2, big, true) + Frame(0x1, "end", false);
  const std::vector<std::string> expected = {
      "start text",   "preview hi",
      "start ping",   "preview ",
      "start binary", "preview " + std::string(kPreviewBytes, 'b'),
      "start text",   "preview end"};
  for (size_t piece : {size_t{1}, size_t{3}, size_t{13}, size_t{8192}, input.size()}) {
    SCOPED_TRACE(piece);
    const Scanned scanned = Scan(input, piece);
    EXPECT_FALSE(scanned.error);
    EXPECT_TRUE(scanned.forwarded == input);
    EXPECT_EQ(scanned.events, expected);
  }
}

// A frame's header goes on only once it is whole; one over the limit is
// never forwarded, the frames before it are.
TEST(FrameScannerTest, AHeaderIsHeldUntilWholeAndOneOverTheLimitFails) {
  FrameScanner scanner(1000);
  std::string forwarded;
  const FrameEvents events{[](std::string_view) {}, [](std::string) {}};
  const std::string header = Frame(0x2, "", true, 500).substr(0, 8);
  EXPECT_FALSE(scanner.scan(header.substr(0, 5), forwarded, events));
  EXPECT_EQ(forwarded, "");
  EXPECT_FALSE(scanner.at_frame_boundary());
  EXPECT_FALSE(scanner.scan(header.substr(5), forwarded, events));
  EXPECT_EQ(forwarded, header);
  EXPECT_FALSE(scanner.at_frame_boundary());
  EXPECT_FALSE(scanner.scan(std::string(500, 'x'), forwarded, events));
  EXPECT_TRUE(scanner.at_frame_boundary());

  forwarded.clear();
  const std::string good = Frame(0x1, "ok", false);
  const std::optional<FrameError> error =
      scanner.scan(good + Frame(0x2, "", false, 1001), forwarded, events);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "websocket frame too large");
  EXPECT_EQ(forwarded, good);
}

}  // namespace
}  // namespace korva::websocket
