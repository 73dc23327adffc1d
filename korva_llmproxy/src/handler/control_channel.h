// The channel that switches the proxy on and off: the module keeps the one
// sending end, the main control loop owns the one receiving end. It keeps
// up to 16 unread commands; a send beyond that drops the oldest one, and the
// receiver is told how many it missed before it gets the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace korva::handler {

enum class ControlCommand : uint8_t { kEnable = 0, kDisable = 1, kShutdown = 2 };

inline constexpr size_t kControlCapacity = 16;

// What one receive gives.
struct ControlReceived {
  enum class Kind { kCommand, kLagged, kClosed, kEmpty };
  Kind kind = Kind::kEmpty;
  ControlCommand command = ControlCommand::kEnable;
  // kLagged: how many commands were dropped unread.
  uint64_t missed = 0;
};

struct ControlChannelState;

class ControlSender {
 public:
  ControlSender() = default;
  explicit ControlSender(std::shared_ptr<ControlChannelState> state) : state_(std::move(state)) {}
  ~ControlSender();
  ControlSender(ControlSender&&) = default;
  ControlSender& operator=(ControlSender&&) = default;

  // False when the receiving end is gone (the command is dropped).
  bool send(ControlCommand command) const;

 private:
  std::shared_ptr<ControlChannelState> state_;
};

class ControlReceiver {
 public:
  ControlReceiver() = default;
  explicit ControlReceiver(std::shared_ptr<ControlChannelState> state)
      : state_(std::move(state)) {}
  ~ControlReceiver();
  ControlReceiver(ControlReceiver&&) = default;
  ControlReceiver& operator=(ControlReceiver&&) = default;

  // The next item without waiting: the lag first, then the commands in
  // order; kClosed once the sender is gone and nothing is left.
  ControlReceived try_receive();
  // `notify` runs on the sending thread, under the channel's lock, after
  // every send and when the sender goes: it must neither block nor use the
  // channel. Empty: no more notifications.
  void on_ready(std::function<void()> notify);

 private:
  std::shared_ptr<ControlChannelState> state_;
};

struct ControlChannelState {
  std::mutex mutex;
  std::deque<ControlCommand> queue;
  uint64_t missed = 0;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::function<void()> notify;
};

struct ControlChannel {
  ControlSender sender;
  ControlReceiver receiver;
};

ControlChannel make_control_channel();

}  // namespace korva::handler
