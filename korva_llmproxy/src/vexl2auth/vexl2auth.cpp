#include "vexl2auth/vexl2auth.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "module_defs/module_file_lookup.h"
#include "platform/ScopedFd.h"
#include "proxy/ascii_text.h"
#include "proxy/log_utils.h"

namespace korva::vexl2auth {
namespace {

struct Cell {
  std::mutex mutex;
  bool filled = false;
  std::shared_ptr<Vexl2Auth> instance;
};

Cell& cell() {
  static Cell* made = new Cell;  // never destroyed: callers may run at exit
  return *made;
}

std::string loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

template <typename Function>
bool resolve(void* library, const char* name, Function* out) {
  dlerror();
  void* symbol = dlsym(library, name);
  *out = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

// The library and its exports, or the loader's error.
std::variant<std::pair<void*, Vexl2Auth::Exports>, std::string> load(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    return std::string("invalid library path");
  }
  dlerror();
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return loader_error();
  Vexl2Auth::Exports exports;
  if (!resolve(library, "auth_request", &exports.auth_request) ||
      !resolve(library, "get_default_gateway", &exports.get_default_gateway)) {
    std::string error = loader_error();
    dlclose(library);
    return error;
  }
  resolve(library, "auth_vundo_init", &exports.auth_vundo_init);
  return std::make_pair(library, exports);
}

bool parse_octet(const std::string& part, uint32_t* value) {
  size_t start = !part.empty() && part[0] == '+' ? 1 : 0;
  if (start == part.size()) return false;
  uint32_t number = 0;
  for (size_t i = start; i < part.size(); ++i) {
    if (part[i] < '0' || part[i] > '9') return false;
    number = number * 10 + static_cast<uint32_t>(part[i] - '0');
    if (number > 255) return false;
  }
  *value = number;
  return true;
}

}  // namespace

std::string dotted(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string resolve_library_path(const std::string& product_path, const std::string& dll_name) {
  return lookup_module_file(product_path, dll_name);
}

std::variant<uint32_t, std::string> parse_server_ip(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (parts.size() != 4) return "invalid IP address: " + text;
  uint32_t address = 0;
  for (const std::string& part : parts) {
    uint32_t octet;
    if (!parse_octet(part, &octet)) return "invalid IP address: " + part;
    address = (address << 8) | octet;
  }
  return address;
}

std::variant<uint32_t, std::string> resolve_server_address(const std::string& server_ip,
                                                           uint32_t (*get_default_gateway)()) {
  const std::string trimmed(ascii::trim_space(server_ip));
  if (!trimmed.empty()) return parse_server_ip(trimmed);
  const uint32_t gateway = get_default_gateway();
  if (gateway == 0) return std::string("default gateway unavailable (0)");
  return ntohl(gateway);
}

std::variant<uint16_t, std::string> free_source_port() {
  auto failed = [] {
    return "failed to find available source port: " + std::string(strerror(errno));
  };
  ScopedFd socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return failed();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return failed();
  }
  return ntohs(address.sin_port);
}

std::shared_ptr<Vexl2Auth> Vexl2Auth::create(const Vexl2AuthConfig& config,
                                             const std::string& product_path) {
  if (!config.enabled) {
    log_utils::warn("[vexl2auth] disabled in policy, MCP tool call permission check skipped");
    return nullptr;
  }
  const std::string path = resolve_library_path(product_path, config.dll_name);
  log_utils::info("[vexl2auth] Attempting to load lib from: " + path);
  auto loaded = load(path);
  if (auto* error = std::get_if<std::string>(&loaded)) {
    log_utils::error("[vexl2auth] Failed to load " + path + ": " + *error);
    return nullptr;
  }
  auto [library, exports] = std::get<std::pair<void*, Exports>>(loaded);
  // Owns the library until the instance does.
  std::unique_ptr<void, int (*)(void*)> held(library, dlclose);
  auto fail = [](const std::string& text) {
    log_utils::error("[vexl2auth] Failed to initialize: " + text);
    return nullptr;
  };

  auto address = resolve_server_address(config.server_ip, exports.get_default_gateway);
  if (auto* error = std::get_if<std::string>(&address)) return fail(*error);
  const uint32_t server = std::get<uint32_t>(address);
  uint16_t source_port = config.src_port;
  if (source_port == 0) {
    auto chosen = free_source_port();
    if (auto* error = std::get_if<std::string>(&chosen)) return fail(*error);
    source_port = std::get<uint16_t>(chosen);
  }
  if (config.auth_vundo_init) {
    if (exports.auth_vundo_init == nullptr) {
      return fail("auth_vundo_init not exported by vexl2auth.dll");
    }
    log_utils::info("[vexl2auth] Initializing vundo driver: server_ip=" + dotted(server) +
                    " dst_port=" + std::to_string(config.dst_port));
    const int32_t result = exports.auth_vundo_init(htonl(server), htons(config.dst_port));
    if (result != 0) return fail("auth_vundo_init returned error: " + std::to_string(result));
    log_utils::info("[vexl2auth] Vundo driver initialized successfully");
  }
  log_utils::info("[vexl2auth] Initialized: server_ip=" + dotted(server) +
                  " dst_port=" + std::to_string(config.dst_port) +
                  " src_port=" + std::to_string(source_port));
  return std::shared_ptr<Vexl2Auth>(
      new Vexl2Auth(held.release(), exports, server, source_port, config.dst_port));
}

void Vexl2Auth::init(const Vexl2AuthConfig& config, const std::string& product_path) {
  std::shared_ptr<Vexl2Auth> made = create(config, product_path);
  std::lock_guard<std::mutex> lock(cell().mutex);
  if (cell().filled) return;  // `made` goes, and its library with it
  cell().filled = true;
  cell().instance = std::move(made);
}

std::shared_ptr<Vexl2Auth> get_instance() {
  std::lock_guard<std::mutex> lock(cell().mutex);
  return cell().instance;
}

Vexl2Auth::~Vexl2Auth() { dlclose(library_); }

bool Vexl2Auth::auth_request(uint16_t agent_type_id, uint16_t tool_id) const {
  int32_t result;
  {
    std::lock_guard<std::mutex> lock(request_mutex_);
    result = exports_.auth_request(htons(source_port_), htonl(server_address_),
                                   htons(destination_port_), agent_type_id, tool_id);
  }
  const std::string ids =
      "agent_type_id=" + std::to_string(agent_type_id) + " tool_id=" + std::to_string(tool_id);
  if (result == 1) {
    log_utils::info("[vexl2auth] auth_request approved: " + ids);
    return true;
  }
  if (result == 0) {
    log_utils::warn("[vexl2auth] auth_request denied the tool call: " + ids);
  } else {
    log_utils::warn("[vexl2auth] auth_request error result=" + std::to_string(result) + " " + ids);
  }
  return false;
}

}  // namespace korva::vexl2auth
