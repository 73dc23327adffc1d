// Hex texts of byte buffers.
#include "base/StringOperation.h"

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string StringOperation::BytesToHexList(const uint8_t* bytes, size_t count) {
  std::string result;
  result.reserve(count * 6 + count / 16);
  for (size_t i = 0; i < count; ++i) {
    result += "0x";
    result += kLowerDigits[bytes[i] >> 4];
    result += kLowerDigits[bytes[i] & 0x0F];
    result += ", ";
    if (i > 0 && i % 16 == 0) result += '\n';
  }
  return result;
}

std::optional<std::vector<uint8_t>> StringOperation::HexToBytes(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}
