#include "handler/control_channel.h"

#include <utility>

namespace korva::handler {
namespace {

// Under the channel's lock, so a receiver that goes away meanwhile is never
// notified after its destructor has run.
void notify_receiver(const ControlChannelState& state) {
  if (state.notify) state.notify();
}

}  // namespace

ControlSender::~ControlSender() {
  if (!state_) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->sender_alive = false;
  notify_receiver(*state_);
}

bool ControlSender::send(ControlCommand command) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->receiver_alive) return false;
  if (state_->queue.size() == kControlCapacity) {
    state_->queue.pop_front();
    ++state_->missed;
  }
  state_->queue.push_back(command);
  notify_receiver(*state_);
  return true;
}

ControlReceiver::~ControlReceiver() {
  if (!state_) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->receiver_alive = false;
  state_->queue.clear();
  state_->notify = nullptr;
}

ControlReceived ControlReceiver::try_receive() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  ControlReceived received;
  if (state_->missed > 0) {
    received.kind = ControlReceived::Kind::kLagged;
    received.missed = std::exchange(state_->missed, 0);
  } else if (!state_->queue.empty()) {
    received.kind = ControlReceived::Kind::kCommand;
    received.command = state_->queue.front();
    state_->queue.pop_front();
  } else if (!state_->sender_alive) {
    received.kind = ControlReceived::Kind::kClosed;
  }
  return received;
}

void ControlReceiver::on_ready(std::function<void()> notify) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->notify = std::move(notify);
}

ControlChannel make_control_channel() {
  auto state = std::make_shared<ControlChannelState>();
  return ControlChannel{ControlSender(state), ControlReceiver(state)};
}

}  // namespace korva::handler
