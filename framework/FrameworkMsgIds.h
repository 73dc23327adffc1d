// Names of the messages that the framework host itself sends or acts on.
#pragma once

namespace korva {

// A module asks for the end of its process; the module manager turns it into
// kExitCommand for its process object, whatever the routing table says.
inline constexpr char kProcessExitCommand[] = "FRAMEWORK_CMD_PROCESS_EXIT";
// The master tells a process to end: an event addressed "<client id>.".
inline constexpr char kExitCommand[] = "KORVA_COMMAND_EXIT";
// Raised by the master when a process announces itself on the IPC server or
// its stream ends; the one content element is the process's client id.
inline constexpr char kProcessConnectedEvent[] = "FRAMEWORK_EVT_PROCESS_CONNECTED";
inline constexpr char kProcessDisconnectedEvent[] = "FRAMEWORK_EVT_PROCESS_DISCONNECTED";
// The command launcher asks for the user interface; its content is the
// session user's name. The answer (an event of the same name) ends the
// launcher.
inline constexpr char kShowUiCommand[] = "FRAMEWORK_CMD_SHOW_UI";

}  // namespace korva
