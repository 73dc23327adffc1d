#include "proxy/client_gone_watch.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <utility>

namespace korva {

ClientGoneWatch::ClientGoneWatch(boost::asio::ip::tcp::socket& socket)
    : state_(std::make_shared<State>()) {
  state_->socket = &socket;
}

ClientGoneWatch::~ClientGoneWatch() {
  state_->cancel = nullptr;
  state_->set.reset();
  state_->socket = nullptr;
}

void ClientGoneWatch::watch(std::shared_ptr<Cancellation> cancel) {
  state_->cancel = std::move(cancel);
  if (state_->set) {
    wait_on_set(state_);
  } else if (!state_->waiting_on_socket) {
    // A wait left from an earlier request still watches: the client's end
    // of stream would have woken it.
    wait_on_socket(state_);
  }
}

void ClientGoneWatch::stop() {
  state_->cancel = nullptr;
  if (state_->set) {
    boost::system::error_code ignored;
    state_->set->cancel(ignored);
  }
}

void ClientGoneWatch::wait_on_socket(const std::shared_ptr<State>& state) {
  state->waiting_on_socket = true;
  state->socket->async_wait(boost::asio::ip::tcp::socket::wait_read,
                            [state](const boost::system::error_code& error) {
                              state->waiting_on_socket = false;
                              if (!state->socket || !state->cancel) return;
                              if (!error) {
                                woken(state);
                              } else if (error == boost::asio::error::operation_aborted &&
                                         state->socket->is_open()) {
                                // The socket's waits were cancelled for
                                // another reader; this one goes on.
                                wait_on_socket(state);
                              }
                            });
}

void ClientGoneWatch::woken(const std::shared_ptr<State>& state) {
  pollfd event{state->socket->native_handle(), POLLIN | POLLRDHUP, 0};
  if (::poll(&event, 1, 0) == 1) {
    if (event.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
      std::exchange(state->cancel, nullptr)->cancel();
      return;
    }
    // Waiting on the socket again would wake at once for the bytes no one
    // reads yet; without a set, nothing more is watched.
    if (event.revents & POLLIN) {
      wait_on_set(state);
      return;
    }
  }
  wait_on_socket(state);
}

bool ClientGoneWatch::wait_on_set(const std::shared_ptr<State>& state) {
  if (!state->set) {
    if (state->set_unusable) return false;
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    // Hang-up and error are reported whether asked for or not.
    event.events = EPOLLRDHUP;
    if (set < 0 || ::epoll_ctl(set, EPOLL_CTL_ADD, state->socket->native_handle(), &event) != 0) {
      if (set >= 0) ::close(set);
      state->set_unusable = true;
      return false;
    }
    state->set.emplace(state->socket->get_executor(), set);
  }
  state->set->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                         [state](const boost::system::error_code& error) {
                           if (error || !state->cancel) return;
                           std::exchange(state->cancel, nullptr)->cancel();
                         });
  return true;
}

}  // namespace korva
