// The binding of the outside agent-monitor library "watchkin": loaded at
// run time, its seven exports resolved, and an instance created on a rules
// file that classifies processes by file name and command line. The file
// is found with lookup_module_file (module_defs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ai_agent_iden/src/agent_tracker.h"

namespace korva::watchkin {

// The loaded library and its exports; unloaded when the object goes.
class WatchkinLibrary {
 public:
  WatchkinLibrary(WatchkinLibrary&& other) noexcept;
  WatchkinLibrary& operator=(WatchkinLibrary&& other) noexcept;
  ~WatchkinLibrary();

  struct Exports {
    void* (*create)(const char* rules_path);
    int32_t (*identify)(void* instance, const char* name, const char* command_line, char* type,
                        uint64_t type_size, char* detail, uint64_t detail_size);
    uint64_t (*get_rule_count)(void* instance);
    void* reload_rules;  // resolved, never called
    void (*destroy)(void* instance);
    const char* (*get_version)();
    const char* (*get_device_id)();
  };
  const Exports& exports() const { return exports_; }

 private:
  friend std::variant<WatchkinLibrary, std::string> load(const std::string& path);
  WatchkinLibrary(void* handle, const Exports& exports) : handle_(handle), exports_(exports) {}

  void* handle_ = nullptr;
  Exports exports_{};
};

// An instance on a rules file, with the library it came from. Destroying
// it destroys the instance, then unloads the library. One thread at a time.
class Watchkin : public ai_agent_iden::agent_tracker::ProcessClassifier {
 public:
  Watchkin(Watchkin&& other) noexcept;
  Watchkin& operator=(Watchkin&& other) noexcept;
  ~Watchkin() override;

  // The agent type `identify` gives, for the agent tracker.
  std::optional<std::string> agent_type(const std::string& executable,
                                        const std::string& command_line) override;

  void* instance() const { return instance_; }
  const WatchkinLibrary::Exports& exports() const { return library_.exports(); }

 private:
  friend std::optional<Watchkin> create(WatchkinLibrary library, const std::string& rules_path);
  Watchkin(void* instance, WatchkinLibrary library)
      : instance_(instance), library_(std::move(library)) {}
  void reset();

  void* instance_ = nullptr;
  WatchkinLibrary library_;
};

struct Identification {
  std::string agent_type;
  std::string detail;  // the library's second text
};

// Loads the library at `path` (a bare file name goes to the loader's own
// search) and resolves all seven exports; the loader's error text when one
// step fails, with nothing left loaded.
std::variant<WatchkinLibrary, std::string> load(const std::string& path);
// An instance on `rules_path`; nothing (and the library unloaded) when the
// path holds a NUL or the library refuses the rules.
std::optional<Watchkin> create(WatchkinLibrary library, const std::string& rules_path);
// The agent type of a process, when the library identifies it (result 1).
std::optional<Identification> identify(const Watchkin& watchkin, const std::string& name,
                                       const std::string& command_line);
uint64_t rule_count(const Watchkin& watchkin);
std::string version(const Watchkin& watchkin);
std::optional<std::string> device_id(const Watchkin& watchkin);

}  // namespace korva::watchkin
