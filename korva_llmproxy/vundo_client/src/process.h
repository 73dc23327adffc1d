// The driver's process port: process creations and terminations, received
// on one thread of their own and handed to the caller's handlers; each
// creation is answered with the process's record. Diagnostic lines go to
// standard error, prefixed "[vundo_client]".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <variant>

#include "types.h"

namespace korva::vundo_client::process {

using CreateHandler = std::function<ProcessCreateReply(const ProcessCreateInfo&)>;
using TerminateHandler = std::function<void(uint32_t process_id)>;

class ProcessPort {
 public:
  // The connection, or the port's error unchanged (the driver admits one
  // process-port client).
  static std::variant<std::unique_ptr<ProcessPort>, PortError> connect();
  // Stops, then closes the connection.
  ~ProcessPort();
  ProcessPort(const ProcessPort&) = delete;
  ProcessPort& operator=(const ProcessPort&) = delete;

  // Starts the receiving thread, which calls the handlers one message at a
  // time. Only the first call starts one; later calls drop their handlers.
  void start(CreateHandler on_create, TerminateHandler on_terminate);
  // Ends the receiving thread, silently, and waits for it. A stopped port
  // stays stopped.
  void stop();

 private:
  explicit ProcessPort(std::unique_ptr<CommPort> port);

  const std::unique_ptr<CommPort> port_;
  const std::shared_ptr<std::atomic<bool>> stopping_;
  std::thread receiver_;
  bool started_ = false;
};

}  // namespace korva::vundo_client::process
