// The stand-in for SetConsoleCtrlHandler.
//
// Ctrl+C at the console (SIGINT) reaches the registered handlers as
// CTRL_C_EVENT on a thread of its own, the most recently added handler
// first, until one returns true. When none handles it, the signal's default
// action ends the process, as the system's own last handler does on
// Windows. Ctrl+Break and closing the console (SIGQUIT, SIGHUP) are left to
// the system's default handling. Handlers stay for the life of the process.
#pragma once

#include <cstdint>

constexpr uint32_t CTRL_C_EVENT = 0;
constexpr uint32_t CTRL_BREAK_EVENT = 1;

class ConsoleControl {
 public:
  using Handler = bool (*)(uint32_t control_type);

  // Adds `handler`. False, with the last error set, when Ctrl+C cannot be
  // routed to the handlers (another part of the process routes SIGINT) or
  // their thread cannot be started.
  static bool AddHandler(Handler handler);
};
