// The driver's process port: process creations and terminations, received
// on one thread of their own and handed to the caller's handlers; each
// creation is answered with the process's record. A port opened with
// `reconnecting` also connects on that thread, and connects again, with
// back-off, whenever the driver goes away (a restart of vundoDrv), telling
// the caller through its link handlers. Diagnostic lines about malformed
// messages go to standard error, prefixed "[vundo_client]".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <variant>
#include <vector>

#include "types.h"

namespace korva::vundo_client::process {

using CreateHandler = std::function<ProcessCreateReply(const ProcessCreateInfo&)>;
using TerminateHandler = std::function<void(uint32_t process_id)>;

// What a port tells about its connection, on its receiving thread.
// `connected` runs after each connect of a reconnecting port, before the
// first message of that connection is handled (the caller sends its state
// again there); `lost` runs once each time the connection ends other than
// by `stop`; `refused` after each connect attempt that failed.
struct LinkHandlers {
  std::function<void()> connected;
  std::function<void(const PortError&)> lost;
  std::function<void(const PortError&)> refused;
};

// The waits between connect attempts while the driver is away.
constexpr std::chrono::milliseconds kFirstRetry{100};
constexpr std::chrono::milliseconds kLongestRetry{2000};

class ProcessPort {
 public:
  // The connection, or the port's error unchanged (the driver admits one
  // process-port client).
  static std::variant<std::unique_ptr<ProcessPort>, PortError> connect();
  // A port not yet connected: `start` connects on the receiving thread and
  // keeps the connection for as long as the port runs.
  static std::unique_ptr<ProcessPort> reconnecting();
  // Stops, then closes the connection.
  ~ProcessPort();
  ProcessPort(const ProcessPort&) = delete;
  ProcessPort& operator=(const ProcessPort&) = delete;

  // Starts the receiving thread, which calls the handlers one message at a
  // time. A reconnecting port makes its first connect attempt before this
  // returns (its `connected` or `refused` runs on the caller's thread).
  // Only the first call starts one; later calls drop their handlers.
  void start(CreateHandler on_create, TerminateHandler on_terminate, LinkHandlers link = {});
  // Sends the driver records to keep (processes it did not ask about, such
  // as the agents that ran before it started); at most 256 a message. An
  // error when not connected or the driver refused.
  std::optional<PortError> send_records(const std::vector<ProcessRecord>& records);
  // Ends the receiving thread, silently, and waits for it. A stopped port
  // stays stopped.
  void stop();

 private:
  explicit ProcessPort(std::shared_ptr<CommPort> port, bool reconnect);

  void run(const CreateHandler& on_create, const TerminateHandler& on_terminate,
           const LinkHandlers& link);
  // One connect attempt, told to the link handlers; true when connected.
  bool try_connect(const LinkHandlers& link);
  // The connection, waiting and connecting again while there is none (a
  // reconnecting port); null once stopped.
  std::shared_ptr<CommPort> connection(const LinkHandlers& link);
  std::shared_ptr<CommPort> current() const;

  const bool reconnect_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<CommPort> port_;
  bool stopping_ = false;
  std::thread receiver_;
  bool started_ = false;
};

}  // namespace korva::vundo_client::process
