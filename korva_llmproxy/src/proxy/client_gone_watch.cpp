#include "proxy/client_gone_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

namespace korva {

bool ClientGoneWatch::ready() {
  if (set_) return true;
  if (unusable_) return false;
  const int set = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  // Hang-up and error are reported whether asked for or not.
  event.events = EPOLLRDHUP;
  if (set < 0 || ::epoll_ctl(set, EPOLL_CTL_ADD, socket_.native_handle(), &event) != 0) {
    if (set >= 0) ::close(set);
    unusable_ = true;
    return false;
  }
  set_.emplace(socket_.get_executor(), set);
  return true;
}

void ClientGoneWatch::watch(std::shared_ptr<Cancellation> cancel) {
  if (!ready()) return;
  set_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                   [cancel = std::move(cancel)](const boost::system::error_code& error) {
                     if (!error) cancel->cancel();
                   });
}

void ClientGoneWatch::stop() {
  if (!set_) return;
  boost::system::error_code ignored;
  set_->cancel(ignored);
}

}  // namespace korva
