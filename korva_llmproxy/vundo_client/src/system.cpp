#include "system.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace korva::vundo_client::system {
namespace {

constexpr char16_t kPortName[] = u"\\{62d97d19-86df-4b32-b235-29c17df4545c}";

constexpr uint32_t kRedirectRules = 1;
constexpr uint32_t kRedirectQuery = 2;
constexpr uint32_t kInjectRules = 3;

constexpr size_t kRulesHeader = 8;
constexpr size_t kRedirectRulesSize = kRulesHeader + kMaxRules * sizeof(RedirectRule);  // 1416
constexpr size_t kInjectRulesSize = kRulesHeader + kMaxRules * sizeof(TagRule);         // 2952
constexpr size_t kQuerySize = 32;
constexpr size_t kQueryReplySize = 24;

template <typename Rule>
std::vector<uint8_t> rules_message(uint32_t type, std::span<const Rule> rules, size_t size) {
  std::vector<uint8_t> message(size, 0);
  const uint16_t count = static_cast<uint16_t>(rules.size());
  std::memcpy(message.data(), &type, sizeof(type));
  std::memcpy(message.data() + 4, &count, sizeof(count));
  for (size_t i = 0; i < rules.size(); ++i) {
    std::memcpy(message.data() + kRulesHeader + i * sizeof(Rule), &rules[i], sizeof(Rule));
  }
  return message;
}

std::optional<PortError> send(SystemPort& port, const std::vector<uint8_t>& message,
                              uint32_t* returned) {
  const HRESULT hr = port.port().SendMessage(message.data(), static_cast<uint32_t>(message.size()),
                                             nullptr, 0, returned);
  if (hr != S_OK) return PortError{hr};
  return std::nullopt;
}

std::string address_text(const TagRule& rule) {
  std::string text;
  char part[8];
  if (rule.address_family == kFamilyIpv4) {
    for (int i = 0; i < 4; ++i) {
      std::snprintf(part, sizeof(part), i ? ".%u" : "%u", rule.remote_address[i]);
      text += part;
    }
    return text;
  }
  for (int i = 0; i < 16; ++i) {
    std::snprintf(part, sizeof(part), i ? ":%02x" : "%02x", rule.remote_address[i]);
    text += part;
  }
  return text;
}

std::string tag_text(const TagRule& rule) {
  std::string text;
  char part[8];
  const size_t shown = std::min<size_t>(rule.tag_length, kTagSize);
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(part, sizeof(part), i ? " %02X" : "%02X", rule.tag[i]);
    text += part;
  }
  return text;
}

void write_rules(std::span<const TagRule> rules) {
  std::fprintf(stderr, "[vundo_client] send_inject_rules: id=0x%08X numRules=%zu\n", kInjectRules,
               rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const TagRule& rule = rules[i];
    std::fprintf(stderr,
                 "[vundo_client]   rule[%zu]: addressFamily=%u protocol=%u destination=%s:%u "
                 "inject_size=%u inject_data=[%s]\n",
                 i, rule.address_family, rule.protocol, address_text(rule).c_str(),
                 ntohs(rule.remote_port), rule.tag_length, tag_text(rule).c_str());
  }
}

}  // namespace

std::variant<SystemPort, PortError> SystemPort::connect() {
  std::unique_ptr<CommPort> port;
  const HRESULT hr = CommPort::Connect(kPortName, &port);
  if (hr != S_OK) return PortError{hr};
  return SystemPort(std::move(port));
}

std::optional<PortError> send_redirect_rules(SystemPort& port,
                                             std::span<const RedirectRule> rules) {
  if (rules.size() > kMaxRules) return PortError{kInvalidArgument};
  uint32_t returned = 0;
  return send(port, rules_message(kRedirectRules, rules, kRedirectRulesSize), &returned);
}

std::optional<PortError> send_inject_rules(SystemPort& port, std::span<const TagRule> rules) {
  if (rules.size() > kMaxRules) return PortError{kInvalidArgument};
  const std::vector<uint8_t> message = rules_message(kInjectRules, rules, kInjectRulesSize);
  write_rules(rules);
  uint32_t returned = 0;
  std::optional<PortError> error = send(port, message, &returned);
  std::fprintf(stderr, "[vundo_client] send_inject_rules: bytes_sent=%zu bytes_returned=%u error=%s\n",
               message.size(), error ? 0u : returned,
               error ? ("Some(" + error->debug_text() + ")").c_str() : "None");
  return error;
}

bool RedirectRecord::redirected() const {
  return original_port != 0 ||
         std::any_of(original_address.begin(), original_address.end(),
                     [](uint8_t byte) { return byte != 0; });
}

std::optional<RedirectRecord> query_redirect_record(SystemPort& port, const sockaddr& address) {
  uint8_t query[kQuerySize] = {};
  uint16_t family = kFamilyIpv4;
  uint16_t port_number = 0;  // network order
  if (address.sa_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &address, sizeof(v6));
    family = kFamilyIpv6;
    std::memcpy(query + 8, &v6.sin6_addr, 16);
    port_number = v6.sin6_port;
  } else if (address.sa_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof(v4));
    std::memcpy(query + 8, &v4.sin_addr, 4);
    port_number = v4.sin_port;
  } else {
    return std::nullopt;
  }
  const uint32_t type = kRedirectQuery;
  std::memcpy(query, &type, sizeof(type));
  std::memcpy(query + 4, &family, sizeof(family));
  std::memcpy(query + 6, &kProtocolTcp, sizeof(kProtocolTcp));
  std::memcpy(query + 24, &port_number, sizeof(port_number));

  uint8_t reply[kQueryReplySize] = {};
  uint32_t returned = 0;
  if (port.port().SendMessage(query, sizeof(query), reply, sizeof(reply), &returned) != S_OK ||
      returned < kQueryReplySize) {
    return std::nullopt;
  }
  RedirectRecord record;
  std::memcpy(&record.pid, reply, sizeof(record.pid));
  std::memcpy(record.original_address.data(), reply + 4, record.original_address.size());
  uint16_t original_port;  // network order, then two zero bytes
  std::memcpy(&original_port, reply + 20, sizeof(original_port));
  record.original_port = ntohs(original_port);
  return record;
}

std::optional<uint32_t> query_redirect(SystemPort& port, const sockaddr& address) {
  const std::optional<RedirectRecord> record = query_redirect_record(port, address);
  if (!record) return std::nullopt;
  return record->pid;
}

std::mutex& port_turns() {
  static std::mutex turns;
  return turns;
}

bool system_port_present() { return CommPort::MayBeServed(kPortName); }

std::optional<RedirectRecord> get_redirect_record(const sockaddr& address) {
  if (!system_port_present()) return std::nullopt;
  std::lock_guard<std::mutex> lock(port_turns());
  auto connected = SystemPort::connect();
  SystemPort* port = std::get_if<SystemPort>(&connected);
  if (port == nullptr) return std::nullopt;
  return query_redirect_record(*port, address);
}

std::optional<uint32_t> get_pid_by_source(const sockaddr& address) {
  if (!system_port_present()) return std::nullopt;
  // The driver admits one client at a time: queries of this process that
  // overlapped would refuse each other and leave an agent without identity.
  std::lock_guard<std::mutex> lock(port_turns());
  auto connected = SystemPort::connect();
  SystemPort* port = std::get_if<SystemPort>(&connected);
  if (port == nullptr) return std::nullopt;
  return query_redirect(*port, address);
}

}  // namespace korva::vundo_client::system
