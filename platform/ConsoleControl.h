// The stand-in for SetConsoleCtrlHandler.
//
// Ctrl+C at the console (SIGINT) reaches the registered handlers as
// CTRL_C_EVENT, and the system shutting the process down (SIGTERM) as
// CTRL_SHUTDOWN_EVENT, on a thread of its own, the most recently added
// handler first: Ctrl+C until one returns true, the shutdown every handler
// (the system ends the process after it). When none handles it, the
// signal's default action ends the process, as the system's own last
// handler does on Windows. Ctrl+Break and closing the console (SIGQUIT,
// SIGHUP) are left to the system's default handling. A part of the process
// that takes these signals itself (the service dispatcher, a slave's stop
// watcher) hands the events to the handlers with Raise.
//
// The handlers are one list for the process: a program that exports
// KorvaConsoleControlRouting (korva_framework does) shares its list with the
// module libraries it loads, which carry their own copy of this code.
#pragma once

#include <cstdint>

constexpr uint32_t CTRL_C_EVENT = 0;
constexpr uint32_t CTRL_BREAK_EVENT = 1;
constexpr uint32_t CTRL_CLOSE_EVENT = 2;
constexpr uint32_t CTRL_LOGOFF_EVENT = 5;
constexpr uint32_t CTRL_SHUTDOWN_EVENT = 6;

class ConsoleControl {
 public:
  using Handler = bool (*)(uint32_t control_type);

  // Adds `handler`. SIGINT and SIGTERM are routed to the handlers unless
  // another part of the process takes them (that part raises the events). False, with the last error set, when the routing cannot be set up
  // for another reason or its thread cannot be started.
  static bool AddHandler(Handler handler);
  // Removes one registration of `handler`; after it returns the handler is
  // not called any more (a call in progress has ended).
  static void RemoveHandler(Handler handler);
  // Hands `control_type` to the handlers on the calling thread as the
  // signals do; true when a handler took it.
  static bool Raise(uint32_t control_type);
};
