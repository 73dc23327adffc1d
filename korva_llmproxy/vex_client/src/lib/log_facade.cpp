#include "vex_client/src/lib/log_facade.h"

#include <atomic>
#include <mutex>

namespace vex_client::log {
namespace {

// Installed once and kept until the process ends, so a writer never sees a
// sink go away under it.
std::atomic<Sink*> g_sink{nullptr};
std::atomic<Level> g_max_level{Level::Trace};
std::mutex g_install_mutex;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

bool install_sink(std::unique_ptr<Sink> sink) {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (g_sink.load(std::memory_order_acquire) != nullptr) return false;
  g_sink.store(sink.release(), std::memory_order_release);
  return true;
}

void set_max_level(Level level) { g_max_level.store(level, std::memory_order_relaxed); }

Level max_level() { return g_max_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  if (level > max_level()) return;
  Sink* sink = g_sink.load(std::memory_order_acquire);
  if (sink != nullptr) sink->write(level, target, message);
}

}  // namespace vex_client::log
