#include "platform/TraceProvider.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof(text), "\"0x%0*llX\"", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

TraceProvider::Field TraceProvider::Text(std::string_view name, std::string_view value) {
  return {name, Quoted(value)};
}
TraceProvider::Field TraceProvider::WideText(std::string_view name, std::u16string_view value) {
  return {name, Quoted(Utf8(value))};
}
TraceProvider::Field TraceProvider::Unsigned(std::string_view name, uint64_t value) {
  return {name, std::to_string(value)};
}
TraceProvider::Field TraceProvider::Signed(std::string_view name, int64_t value) {
  return {name, std::to_string(value)};
}
TraceProvider::Field TraceProvider::Hex64(std::string_view name, uint64_t value) {
  return {name, Hex(value, 16)};
}
TraceProvider::Field TraceProvider::Hex32(std::string_view name, uint32_t value) {
  return {name, Hex(value, 8)};
}
TraceProvider::Field TraceProvider::Status(std::string_view name, int32_t value) {
  return {name, Hex(static_cast<uint32_t>(value), 8)};
}

TraceProvider::TraceProvider(std::string name, std::string guid)
    : name_(std::move(name)), guid_(std::move(guid)) {}

TraceProvider::~TraceProvider() { Unregister(); }

bool TraceProvider::Register(const std::string& file, uint8_t level) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) return true;
  if (file.empty() || level == 0) return false;
  fd_ = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  level_ = level;
  return true;
}

void TraceProvider::Unregister() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  level_ = 0;
}

bool TraceProvider::IsEnabled(uint8_t level) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0 && level <= level_;
}

void TraceProvider::Write(std::string_view event, uint8_t level, uint8_t opcode,
                          const std::vector<Field>& fields) {
  if (!IsEnabled(level)) return;
  std::string line = "{\"provider\":" + Quoted(name_) + ",\"event\":" + Quoted(event) +
                     ",\"level\":" + std::to_string(level) +
                     ",\"opcode\":" + std::to_string(opcode) + ",\"fields\":{";
  bool first = true;
  for (const Field& field : fields) {
    if (!first) line += ",";
    first = false;
    line += Quoted(field.name) + ":" + field.json;
  }
  line += "}}\n";
  std::lock_guard<std::mutex> lock(mutex_);
  // One write per line, so lines of several threads never mix.
  if (fd_ >= 0) (void)!write(fd_, line.data(), line.size());
}
