// The binding of the layer-2 authorisation library: loaded at run time,
// set up once at module start (gateway address, local and remote UDP ports,
// optionally the library's driver rule), and kept as one process-wide
// instance through which MCP tool calls are authorised by the gateway.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "module_defs/module_policy.h"

namespace korva::vexl2auth {

class Vexl2Auth {
 public:
  struct Exports {
    int32_t (*auth_request)(uint16_t source_port, uint32_t server_address, uint16_t server_port,
                            uint16_t agent_type_id, uint16_t tool_id) = nullptr;
    uint32_t (*get_default_gateway)() = nullptr;
    int32_t (*auth_vundo_init)(uint32_t server_address, uint16_t server_port) = nullptr;  // optional
  };

  // Runs the whole set-up with its log lines and fills the process-wide
  // instance, unless an earlier init filled it (then the result is dropped).
  static void init(const Vexl2AuthConfig& config, const std::string& product_path);
  // The set-up alone: the instance, or none (disabled or failed; logged).
  static std::shared_ptr<Vexl2Auth> create(const Vexl2AuthConfig& config,
                                           const std::string& product_path);

  ~Vexl2Auth();  // unloads the library
  Vexl2Auth(const Vexl2Auth&) = delete;
  Vexl2Auth& operator=(const Vexl2Auth&) = delete;

  // True when the gateway approved the tool call. Calls of this process go
  // out one at a time: each binds the same source port. A call waits up to
  // the library's 5-second receive limit.
  bool auth_request(uint16_t agent_type_id, uint16_t tool_id) const;

  uint32_t server_address() const { return server_address_; }  // host order
  uint16_t source_port() const { return source_port_; }
  uint16_t destination_port() const { return destination_port_; }

 private:
  Vexl2Auth(void* library, const Exports& exports, uint32_t server_address,
            uint16_t source_port, uint16_t destination_port)
      : library_(library),
        exports_(exports),
        server_address_(server_address),
        source_port_(source_port),
        destination_port_(destination_port) {}

  void* library_;
  Exports exports_;
  uint32_t server_address_;
  uint16_t source_port_;
  uint16_t destination_port_;
  mutable std::mutex request_mutex_;
};

// The process-wide instance; none before init, when disabled or failed.
std::shared_ptr<Vexl2Auth> get_instance();

// product_path, then beside the executable, else the name as written.
std::string resolve_library_path(const std::string& product_path, const std::string& dll_name);
// Dotted IPv4 of exactly four decimal parts 0-255 (leading zeros and one
// leading plus sign accepted), in host order; else "invalid IP address: {}".
std::variant<uint32_t, std::string> parse_server_ip(const std::string& text);
// `server_ip` trimmed and parsed, or the library's default gateway when empty.
std::variant<uint32_t, std::string> resolve_server_address(const std::string& server_ip,
                                                           uint32_t (*get_default_gateway)());
// A port the system hands out for UDP on 0.0.0.0, read back and released.
std::variant<uint16_t, std::string> free_source_port();

// Dotted decimal of a host-order address.
std::string dotted(uint32_t address);

}  // namespace korva::vexl2auth
