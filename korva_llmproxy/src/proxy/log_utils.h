// The module's log operations. Every line goes to the host's log through
// the module's callback slot; three process-wide switches, set from the
// policy's logging section, decide which lines are written:
//   connections  info and warning lines, and log_conn (default on)
//   requests     log_request (default off)
//   responses    log_response (default off)
// Error lines are always written. A NUL inside a text becomes U+FFFD, so a
// line is never cut or lost, and other control characters are escaped
// (LogText), so outside text never forges a line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "korva/callback_slot.h"

namespace korva::log_utils {

// Levels of the host's log.
inline constexpr int32_t kDebug = 0;
inline constexpr int32_t kInfo = 1;
inline constexpr int32_t kWarning = 2;
inline constexpr int32_t kError = 3;

// Stores the module's callback slot for info, warn and error, replacing
// the one stored before; null clears it. Once it returns, no line goes
// through the slot it replaced, so the host behind that one may go.
void set_global_callback(std::shared_ptr<CallbackSlot> callback);
void set_log_flags(bool connections, bool requests, bool responses);

// Through the process-wide callback; nothing before it is set.
void info(const std::string& text);
void warn(const std::string& text);
void error(const std::string& text);

// Through the caller's callback slot.
void log_conn(const CallbackSlot& callback, const std::string& text, int32_t level);
void log_request(const CallbackSlot& callback, const std::string& text);
void log_response(const CallbackSlot& callback, const std::string& text);
void log_error(const CallbackSlot& callback, const std::string& text);

bool connections_enabled();
bool requests_enabled();
bool responses_enabled();

}  // namespace korva::log_utils
