// The names the example modules exchange, besides the framework's own
// FRAMEWORK_EVT_PROCESS_CONNECTED and FRAMEWORK_EVT_PROCESS_DISCONNECTED.
// The routing of the example product sends each command to the module that
// serves it.
#pragma once

namespace korva::example {

// Slave -> master: the pinger's periodic synchronous command.
inline constexpr char kPingCommand[] = "EXAMPLE_CMD_PING";
// Master -> slave: the responder greets the pinger's process when it
// connects.
inline constexpr char kHelloCommand[] = "EXAMPLE_CMD_HELLO";
inline constexpr char kProcessConnectedEvent[] = "FRAMEWORK_EVT_PROCESS_CONNECTED";
inline constexpr char kProcessDisconnectedEvent[] = "FRAMEWORK_EVT_PROCESS_DISCONNECTED";

}  // namespace korva::example
