#include "proxy/log_utils.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "platform/LogText.h"

namespace korva::log_utils {
namespace {

std::atomic<bool> g_connections{true};
std::atomic<bool> g_requests{false};
std::atomic<bool> g_responses{false};

// Writers hold the lock shared for the whole host call, so replacing the
// slot waits for the lines under way.
std::shared_mutex g_callback_mutex;
std::shared_ptr<CallbackSlot> g_callback;

// NUL stays visible as U+FFFD; every other control character is escaped,
// so outside text in a line cannot end it or forge another.
void write(const CallbackSlot& callback, const std::string& text, int32_t level) {
  std::string line;
  line.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\0') {
      line += "\xEF\xBF\xBD";
    } else {
      line += c;
    }
  }
  callback.post_log(LogText::Escaped(line), level);
}

void write_global(const std::string& text, int32_t level) {
  std::shared_lock lock(g_callback_mutex);
  if (g_callback) write(*g_callback, text, level);
}

}  // namespace

void set_global_callback(std::shared_ptr<CallbackSlot> callback) {
  {
    std::unique_lock lock(g_callback_mutex);
    g_callback.swap(callback);
  }
  // The replaced slot is released here, outside the lock.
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
