// The proxy's client connections that wait for their next request, oldest
// first. At the connection limit the oldest of them is closed to make room
// for a client that waits to be accepted: an idle keep-alive connection is
// the cheapest to lose (its client connects again when it has something to
// send), and so idle connections, of one account or many, never keep a
// new request out.
//
// A connection registers while it waits (Waiting, on its own executor); the
// close runs on that executor too, and only while the connection still
// waits, so it never touches a socket that serves a request or is gone.
#pragma once

#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace korva {

class IdleConnections {
  struct State;

 public:
  // Registered from its making to its end; made and ended on the
  // socket's executor.
  class Waiting {
   public:
    Waiting(std::shared_ptr<IdleConnections> owner, boost::asio::ip::tcp::socket& socket);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    // True once the connection was closed to make room.
    bool closed() const;

   private:
    std::shared_ptr<IdleConnections> owner_;
    std::shared_ptr<State> state_;
  };

  // Closes the connection that has waited longest (its receiving side shut
  // down and its read cancelled, on its executor); false when none waits.
  // Any thread.
  bool close_oldest();

  size_t waiting() const;

 private:
  struct State {
    boost::asio::ip::tcp::socket* socket;
    boost::asio::any_io_executor executor;
    bool waiting = true;  // on the executor
    bool closed = false;  // on the executor
    std::list<std::shared_ptr<State>>::iterator at;
    bool listed = false;  // under the mutex
  };

  mutable std::mutex mutex_;
  std::list<std::shared_ptr<State>> oldest_first_;
};

}  // namespace korva
