// The stand-in for a TraceLogging provider and the trace session that
// listens to it: each enabled event becomes one JSON line in the
// session's file,
//
//   {"provider":"P","event":"E","level":4,"opcode":0,"fields":{"F":...}}
//
// with the fields in the order written. An event is written only while
// the provider is registered and the session's level is at least the
// event's (5 most detailed). A file that cannot be opened leaves the
// provider without a session: nothing is written, nothing fails.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TraceProvider {
 public:
  // One field: its name and its value rendered as JSON.
  struct Field {
    std::string_view name;
    std::string json;
  };
  static Field Text(std::string_view name, std::string_view value);
  static Field WideText(std::string_view name, std::u16string_view value);
  static Field Unsigned(std::string_view name, uint64_t value);
  static Field Signed(std::string_view name, int64_t value);
  // "0x" and 16 (Hex64) or 8 (Hex32, Status) upper-case hex digits.
  static Field Hex64(std::string_view name, uint64_t value);
  static Field Hex32(std::string_view name, uint32_t value);
  static Field Status(std::string_view name, int32_t value);

  TraceProvider(std::string name, std::string guid);
  ~TraceProvider();
  TraceProvider(const TraceProvider&) = delete;
  TraceProvider& operator=(const TraceProvider&) = delete;

  // Registers the provider with a session writing to `file` at `level`
  // (0: no session). False when the file cannot be opened.
  bool Register(const std::string& file, uint8_t level);
  void Unregister();
  bool IsEnabled(uint8_t level) const;
  void Write(std::string_view event, uint8_t level, uint8_t opcode,
             const std::vector<Field>& fields);

  const std::string& name() const { return name_; }
  const std::string& guid() const { return guid_; }

 private:
  const std::string name_;
  const std::string guid_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  uint8_t level_ = 0;
};
