#include "agent_identity/watchkin.h"

#include <dlfcn.h>

#include <cstring>
#include <utility>

#include "korva/utf8.h"

namespace korva::watchkin {
namespace {

constexpr size_t kTypeSize = 64;
constexpr size_t kDetailSize = 128;

// The text of a buffer up to its first NUL, at most `size` bytes.
std::string buffer_text(const char* buffer, size_t size) {
  return to_utf8_lossy(std::string_view(buffer, strnlen(buffer, size)));
}

std::string loader_error() {
  const char* error = dlerror();
  return error ? error : "unknown loader error";
}

template <typename Function>
bool resolve(void* handle, const char* name, Function* function) {
  void* address = dlsym(handle, name);
  if (address == nullptr) return false;
  *function = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

WatchkinLibrary::WatchkinLibrary(WatchkinLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), exports_(other.exports_) {}

WatchkinLibrary& WatchkinLibrary::operator=(WatchkinLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    exports_ = other.exports_;
  }
  return *this;
}

WatchkinLibrary::~WatchkinLibrary() {
  if (handle_) dlclose(handle_);
}

Watchkin::Watchkin(Watchkin&& other) noexcept
    : instance_(std::exchange(other.instance_, nullptr)), library_(std::move(other.library_)) {}

Watchkin& Watchkin::operator=(Watchkin&& other) noexcept {
  if (this != &other) {
    reset();
    instance_ = std::exchange(other.instance_, nullptr);
    library_ = std::move(other.library_);
  }
  return *this;
}

Watchkin::~Watchkin() { reset(); }

void Watchkin::reset() {
  // The instance goes before its library: destroy runs the library's code.
  if (instance_) library_.exports().destroy(instance_);
  instance_ = nullptr;
}

std::variant<WatchkinLibrary, std::string> load(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::string("invalid library path");
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return loader_error();
  WatchkinLibrary::Exports exports{};
  const bool resolved = resolve(handle, "watchkin_create", &exports.create) &&
                        resolve(handle, "watchkin_identify", &exports.identify) &&
                        resolve(handle, "watchkin_get_rule_count", &exports.get_rule_count) &&
                        resolve(handle, "watchkin_reload_rules", &exports.reload_rules) &&
                        resolve(handle, "watchkin_destroy", &exports.destroy) &&
                        resolve(handle, "watchkin_get_version", &exports.get_version) &&
                        resolve(handle, "watchkin_get_device_id", &exports.get_device_id);
  if (!resolved) {
    std::string error = loader_error();
    dlclose(handle);
    return error;
  }
  return WatchkinLibrary(handle, exports);
}

std::optional<Watchkin> create(WatchkinLibrary library, const std::string& rules_path) {
  if (rules_path.find('\0') != std::string::npos) return std::nullopt;
  void* instance = library.exports().create(rules_path.c_str());
  if (instance == nullptr) return std::nullopt;
  return Watchkin(instance, std::move(library));
}

std::optional<Identification> identify(const Watchkin& watchkin, const std::string& name,
                                       const std::string& command_line) {
  if (name.find('\0') != std::string::npos || command_line.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  char type[kTypeSize] = {};
  char detail[kDetailSize] = {};
  const int32_t result = watchkin.exports().identify(watchkin.instance(), name.c_str(),
                                                     command_line.c_str(), type, sizeof(type),
                                                     detail, sizeof(detail));
  if (result != 1) return std::nullopt;
  return Identification{buffer_text(type, sizeof(type)), buffer_text(detail, sizeof(detail))};
}

std::optional<std::string> Watchkin::agent_type(const std::string& executable,
                                                const std::string& command_line) {
  std::optional<Identification> found = identify(*this, executable, command_line);
  if (!found) return std::nullopt;
  return found->agent_type;
}

uint64_t rule_count(const Watchkin& watchkin) {
  return watchkin.exports().get_rule_count(watchkin.instance());
}

std::string version(const Watchkin& watchkin) {
  const char* text = watchkin.exports().get_version();
  return text ? to_utf8_lossy(text) : std::string();
}

std::optional<std::string> device_id(const Watchkin& watchkin) {
  const char* text = watchkin.exports().get_device_id();
  if (text == nullptr) return std::nullopt;
  return to_utf8_lossy(text);
}

}  // namespace korva::watchkin
