// The stand-in for SetConsoleCtrlHandler.
//
// Ctrl+C at the console (SIGINT) reaches the registered handlers as
// CTRL_C_EVENT on a thread of its own, the most recently added handler
// first, until one returns true. When none handles it, the signal's default
// action ends the process, as the system's own last handler does on
// Windows. Ctrl+Break and closing the console (SIGQUIT, SIGHUP) are left to
// the system's default handling. Whatever part of the process handles
// another signal that stands for a console event (the system shutting the
// process down) hands the event to the handlers with Raise.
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

  // Adds `handler`. Ctrl+C is routed to the handlers unless another part
  // of the process takes SIGINT (that part raises the events it stands
  // for). False, with the last error set, when the routing cannot be set up
  // for another reason or its thread cannot be started.
  static bool AddHandler(Handler handler);
  // Removes one registration of `handler`; after it returns the handler is
  // not called any more (a call in progress has ended).
  static void RemoveHandler(Handler handler);
  // Hands `control_type` to the handlers on the calling thread, the most
  // recently added first, until one returns true; true when one did.
  static bool Raise(uint32_t control_type);
};
