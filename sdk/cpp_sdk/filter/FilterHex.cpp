#include "filter/FilterHex.h"

namespace {

// Marks a refused request: an empty text, where the buffer has room for it.
int Refuse(char* out, int capacity) {
  if (capacity > 0) out[0] = '\0';
  return 0;
}

}  // namespace

char filter_hex_digit(unsigned int nibble, int uppercase) {
  const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
  return digits[nibble & 0x0F];
}

unsigned char filter_hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 255;
}

int filter_bytes_to_hex(char* out, int capacity, const unsigned char* data, int n, int uppercase) {
  if (n < 0 || capacity < 2 * static_cast<int64_t>(n) + 1) return Refuse(out, capacity);
  for (int i = 0; i < n; ++i) {
    out[2 * i] = filter_hex_digit(data[i] >> 4, uppercase);
    out[2 * i + 1] = filter_hex_digit(data[i], uppercase);
  }
  out[2 * n] = '\0';
  return 2 * n;
}

int filter_hex_to_bytes(unsigned char* out, int capacity, const char* text) {
  int count = 0;
  const char* p = text;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    if (*p == '\0') return -1;  // spaces at the very end
    if (p[1] == '\0') return -1;
    const unsigned char high = filter_hex_value(p[0]);
    const unsigned char low = filter_hex_value(p[1]);
    if (high == 255 || low == 255 || count >= capacity) return -1;
    out[count++] = static_cast<unsigned char>(high << 4 | low);
    p += 2;
  }
  return count;
}

int filter_uint_to_hex(char* out, int capacity, uint32_t value, int n, int uppercase) {
  if (n < 1 || n > 4 || capacity < 2 * n + 1) return Refuse(out, capacity);
  for (int i = 0; i < n; ++i) {
    const unsigned int byte = (value >> (8 * (n - 1 - i))) & 0xFF;
    out[2 * i] = filter_hex_digit(byte >> 4, uppercase);
    out[2 * i + 1] = filter_hex_digit(byte, uppercase);
  }
  out[2 * n] = '\0';
  return 2 * n;
}
