#include "proxy/leaf_wait.h"

#include <memory>
#include <mutex>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korva::tls_proxy {

namespace asio = boost::asio;
using asio::ip::tcp;
using Outcome = std::optional<IoResult<CertificatePair>>;

namespace {

// The leaf's arrival and the client's close race; the first ends the wait.
template <typename Handler>
class Race {
 public:
  explicit Race(Handler handler) : handler_(std::move(handler)) {}

  // Resumes the waiter on its own executor, once.
  void finish(Outcome outcome) {
    std::optional<Handler> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (handler_) handler.emplace(std::move(*handler_));
      handler_.reset();
    }
    if (!handler) return;
    const auto executor = asio::get_associated_executor(*handler);
    asio::post(executor, [handler = std::move(*handler), outcome = std::move(outcome)]() mutable {
      handler(std::move(outcome));
    });
  }

  bool finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !handler_;
  }

 private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

// True when the readable socket says the client has gone (end of stream or
// an error), not that it sent more.
bool client_gone(tcp::socket& socket) {
  char byte = 0;
  boost::system::error_code error;
  socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
  return static_cast<bool>(error);
}

}  // namespace

asio::awaitable<Outcome> wait_for_leaf(LeafCache& cache, const std::string& key,
                                       const std::string& host,
                                       const std::optional<asio::ip::address>& ip,
                                       tcp::socket& socket) {
  std::unique_ptr<LeafCache::Ticket> ticket;
  auto initiate = [&](auto handler) {
    auto race = std::make_shared<Race<decltype(handler)>>(std::move(handler));
    // Runs on the connection's executor, as the waiter does: while the race
    // is open the waiter is suspended and its socket is there.
    socket.async_wait(tcp::socket::wait_read,
                      [race, &socket](const boost::system::error_code& error) {
                        if (error || race->finished()) return;
                        if (client_gone(socket)) race->finish(std::nullopt);
                      });
    ticket = cache.request(key, host, ip, [race](IoResult<CertificatePair> pair) {
      race->finish(std::move(pair));
    });
  };
  Outcome outcome =
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
          initiate, asio::use_awaitable);
  ticket.reset();
  boost::system::error_code ignored;
  socket.cancel(ignored);
  co_return outcome;
}

}  // namespace korva::tls_proxy
