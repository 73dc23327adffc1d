#include "proxy/body_decoder.h"

#include "proxy/ascii_text.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace korva::http_proxy {
namespace {

constexpr size_t kChunk = 16384;

// A coding that filled `limit` before its end gave more than that.
DecodeOutcome short_outcome(const std::string& out, size_t limit) {
  return out.size() >= limit ? DecodeOutcome::kOverLimit : DecodeOutcome::kCorrupt;
}

// `window_bits` 16 + 15 reads gzip, 15 zlib, -15 raw deflate.
DecodedBody inflate_body(std::string_view body, int window_bits, size_t limit) {
  const bool gzip = window_bits > MAX_WBITS;
  DecodedBody decoded;
  std::string& out = decoded.text;
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return {out, DecodeOutcome::kCorrupt};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  char chunk[kChunk];
  int status = Z_OK;
  while (status == Z_OK && out.size() < limit) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof(chunk) - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // truncated input
    // gzip allows several members one after another, and servers read them
    // all: an empty first member must not hide what follows.
    if (status == Z_STREAM_END && gzip && stream.avail_in > 0) status = inflateReset(&stream);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END || out.size() > limit) decoded.outcome = short_outcome(out, limit);
  if (out.size() > limit) out.resize(limit);
  return decoded;
}

// A two-byte zlib header: method 8 (deflate), a window of at most 32 KiB, and
// a check value making the pair a multiple of 31.
bool has_zlib_header(std::string_view body) {
  if (body.size() < 2) return false;
  const auto cmf = static_cast<unsigned char>(body[0]);
  const auto flg = static_cast<unsigned char>(body[1]);
  return (cmf & 0x0f) == Z_DEFLATED && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
}

// "deflate" means the zlib format, but many senders use raw deflate: both are
// read. A raw stream that happens to start like a zlib header is tried raw
// when it gives nothing as zlib.
DecodedBody deflate_body(std::string_view body, size_t limit) {
  if (has_zlib_header(body)) {
    DecodedBody zlib = inflate_body(body, MAX_WBITS, limit);
    if (!zlib.text.empty() || zlib.outcome == DecodeOutcome::kComplete) return zlib;
  }
  return inflate_body(body, -MAX_WBITS, limit);
}

DecodedBody brotli_body(std::string_view body, size_t limit) {
  DecodedBody decoded;
  std::string& out = decoded.text;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return {out, DecodeOutcome::kCorrupt};
  size_t available_in = body.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(body.data());
  uint8_t chunk[kChunk];
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() < limit) {
    size_t available_out = sizeof(chunk);
    uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof(chunk) - available_out);
  }
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out.size() > limit) {
    decoded.outcome = short_outcome(out, limit);
  }
  if (out.size() > limit) out.resize(limit);
  return decoded;
}

// One coding undone; nullopt for a coding this decoder does not know.
std::optional<DecodedBody> undo_coding(std::string_view coding, std::string_view body,
                                       size_t limit) {
  if (coding == "gzip" || coding == "x-gzip") return inflate_body(body, 16 + MAX_WBITS, limit);
  if (coding == "deflate") return deflate_body(body, limit);
  if (coding == "br") return brotli_body(body, limit);
  if (coding.empty() || coding == "identity") return DecodedBody{std::string(body)};
  return std::nullopt;
}

}  // namespace

DecodedBody decode_body_checked(std::string_view body,
                                std::optional<std::string_view> content_encoding, size_t limit) {
  if (!content_encoding) return {std::string(body)};
  const std::string encoding = ascii::to_lower(*content_encoding);
  std::vector<std::string_view> codings;
  for (size_t start = 0;;) {
    const size_t comma = encoding.find(',', start);
    codings.push_back(ascii::trim_space(std::string_view(encoding).substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The codings are listed in the order they were applied: the last is undone first.
  DecodedBody decoded{std::string(body)};
  for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
    std::optional<DecodedBody> undone = undo_coding(*coding, decoded.text, limit);
    if (!undone) {
      if (decoded.outcome == DecodeOutcome::kComplete) {
        decoded.outcome = DecodeOutcome::kUnknownCoding;
      }
      break;
    }
    decoded.text = std::move(undone->text);
    if (decoded.outcome == DecodeOutcome::kComplete) decoded.outcome = undone->outcome;
  }
  return decoded;
}

std::string decode_body(std::string_view body, std::optional<std::string_view> content_encoding,
                        size_t limit) {
  return decode_body_checked(body, content_encoding, limit).text;
}

}  // namespace korva::http_proxy
