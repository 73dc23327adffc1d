#include "proxy/client_hello.h"

#include <cstdint>

#include "korva/utf8.h"

namespace korva::tls_proxy {
namespace {

constexpr uint8_t kHandshakeRecord = 22;
constexpr uint8_t kClientHello = 1;
constexpr uint16_t kServerNameExtension = 0;
constexpr uint8_t kHostName = 0;

// Big-endian reads that fail instead of passing `end`.
class Cursor {
 public:
  Cursor(std::string_view data, size_t pos, size_t end) : data_(data), pos_(pos), end_(end) {}

  size_t pos() const { return pos_; }
  bool skip(size_t count) {
    if (count > end_ - pos_) return false;
    pos_ += count;
    return true;
  }
  bool read(size_t bytes, size_t& value) {
    if (bytes > end_ - pos_) return false;
    value = 0;
    for (size_t i = 0; i < bytes; ++i) value = (value << 8) | static_cast<uint8_t>(data_[pos_ + i]);
    pos_ += bytes;
    return true;
  }
  // Skips a block that a `bytes`-wide length announces.
  bool skip_block(size_t bytes) {
    size_t length = 0;
    return read(bytes, length) && skip(length);
  }

 private:
  std::string_view data_;
  size_t pos_;
  size_t end_;
};

}  // namespace

bool is_tls_handshake(std::string_view data) {
  return data.size() >= 5 && static_cast<uint8_t>(data[0]) == kHandshakeRecord;
}

std::optional<std::string> parse_client_hello_sni(std::string_view record) {
  if (!is_tls_handshake(record)) return std::nullopt;
  Cursor cursor(record, 5, record.size());
  size_t type = 0;
  size_t hello_length = 0;
  if (!cursor.read(1, type) || type != kClientHello || !cursor.read(3, hello_length)) {
    return std::nullopt;
  }
  if (hello_length > record.size() - cursor.pos()) return std::nullopt;
  // Client version and random, session id, cipher suites, compression.
  if (!cursor.skip(2 + 32) || !cursor.skip_block(1) || !cursor.skip_block(2) ||
      !cursor.skip_block(1)) {
    return std::nullopt;
  }
  size_t extensions_length = 0;
  if (!cursor.read(2, extensions_length)) return std::nullopt;
  if (extensions_length > record.size() - cursor.pos()) return std::nullopt;
  Cursor extensions(record, cursor.pos(), cursor.pos() + extensions_length);
  size_t extension_type = 0;
  size_t extension_length = 0;
  while (extensions.read(2, extension_type) && extensions.read(2, extension_length)) {
    const size_t start = extensions.pos();
    if (extension_type == kServerNameExtension) {
      std::optional<std::string> name =
          parse_sni_extension(record.substr(start), extension_length);
      if (name) return name;
    }
    if (!extensions.skip(extension_length)) break;
  }
  return std::nullopt;
}

std::optional<std::string> parse_sni_extension(std::string_view data, size_t length) {
  // The limit never reaches past the bytes there are.
  const size_t limit = std::min(length, data.size());
  Cursor entries(data, 0, limit);
  size_t list_length = 0;
  if (!entries.read(2, list_length) || length < list_length + 2) return std::nullopt;
  size_t name_type = 0;
  size_t name_length = 0;
  while (entries.read(1, name_type) && entries.read(2, name_length)) {
    const size_t start = entries.pos();
    if (!entries.skip(name_length)) return std::nullopt;
    if (name_type != kHostName) continue;
    const std::string_view name = data.substr(start, name_length);
    if (!is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

}  // namespace korva::tls_proxy
