#include "proxy/log_utils.h"

#include <atomic>
#include <mutex>

namespace korva::log_utils {
namespace {

std::atomic<bool> g_connections{true};
std::atomic<bool> g_requests{false};
std::atomic<bool> g_responses{false};

// Set once, then only read.
std::once_flag g_callback_once;
std::shared_ptr<CallbackSlot> g_callback;
std::atomic<bool> g_callback_set{false};

void write(const CallbackSlot& callback, const std::string& text, int32_t level) {
  if (text.find('\0') == std::string::npos) {
    callback.post_log(text, level);
    return;
  }
  std::string line;
  line.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\0') {
      line += "\xEF\xBF\xBD";
    } else {
      line += c;
    }
  }
  callback.post_log(line, level);
}

void write_global(const std::string& text, int32_t level) {
  if (!g_callback_set.load(std::memory_order_acquire)) return;
  write(*g_callback, text, level);
}

}  // namespace

void set_global_callback(std::shared_ptr<CallbackSlot> callback) {
  std::call_once(g_callback_once, [&] {
    g_callback = std::move(callback);
    g_callback_set.store(g_callback != nullptr, std::memory_order_release);
  });
}

void set_log_flags(bool connections, bool requests, bool responses) {
  g_connections.store(connections, std::memory_order_relaxed);
  g_requests.store(requests, std::memory_order_relaxed);
  g_responses.store(responses, std::memory_order_relaxed);
}

bool connections_enabled() { return g_connections.load(std::memory_order_relaxed); }
bool requests_enabled() { return g_requests.load(std::memory_order_relaxed); }
bool responses_enabled() { return g_responses.load(std::memory_order_relaxed); }

void info(const std::string& text) {
  if (connections_enabled()) write_global(text, kInfo);
}

void warn(const std::string& text) {
  if (connections_enabled()) write_global(text, kWarning);
}

void error(const std::string& text) { write_global(text, kError); }

void log_conn(const CallbackSlot& callback, const std::string& text, int32_t level) {
  if (connections_enabled()) write(callback, text, level);
}

void log_request(const CallbackSlot& callback, const std::string& text) {
  if (requests_enabled()) write(callback, text, kInfo);
}

void log_response(const CallbackSlot& callback, const std::string& text) {
  if (responses_enabled()) write(callback, text, kInfo);
}

void log_error(const CallbackSlot& callback, const std::string& text) {
  write(callback, text, kError);
}

}  // namespace korva::log_utils
