// A raw upstream on 127.0.0.1 for answers no well-behaved server library
// writes: it runs a script on the first connection it accepts, on a thread
// of its own (after a TLS handshake when a configuration is given). The
// script talks through a `Peer`, which also serves as a raw client.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

// Blocking reads and writes over a TCP socket, or TLS over it.
class Peer {
 public:
  using tcp = boost::asio::ip::tcp;

  Peer(tcp::socket& socket, boost::asio::ssl::stream<tcp::socket&>* tls)
      : socket_(socket), tls_(tls) {}

  // Bytes up to and including `delimiter`.
  std::string ReadUntil(const std::string& delimiter) {
    while (pending_.find(delimiter) == std::string::npos && More()) {
    }
    const size_t end = pending_.find(delimiter);
    if (end == std::string::npos) return std::exchange(pending_, "");
    std::string head = pending_.substr(0, end + delimiter.size());
    pending_.erase(0, end + delimiter.size());
    return head;
  }
  std::string ReadExactly(size_t size) {
    while (pending_.size() < size && More()) {
    }
    std::string bytes = pending_.substr(0, size);
    pending_.erase(0, bytes.size());
    return bytes;
  }
  // Everything up to end of input.
  std::string ReadAll() {
    while (More()) {
    }
    return std::exchange(pending_, "");
  }
  void Write(const std::string& bytes) {
    boost::system::error_code ignored;
    if (tls_) {
      boost::asio::write(*tls_, boost::asio::buffer(bytes), ignored);
    } else {
      boost::asio::write(socket_, boost::asio::buffer(bytes), ignored);
    }
  }
  // Small writes go out at once, not held for an acknowledgement.
  void NoDelay() {
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
  }
  // True once the other side has closed the connection (or it broke)
  // within `limit`; what it sent meanwhile is left unread.
  bool WaitForClose(std::chrono::milliseconds limit) {
    pollfd watched{socket_.native_handle(), POLLRDHUP, 0};
    return ::poll(&watched, 1, static_cast<int>(limit.count())) == 1;
  }
  void ShutdownSend() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

 private:
  bool More() {
    char chunk[65536];
    boost::system::error_code error;
    const size_t read = tls_ ? tls_->read_some(boost::asio::buffer(chunk), error)
                             : socket_.read_some(boost::asio::buffer(chunk), error);
    pending_.append(chunk, read);
    return !error;
  }

  tcp::socket& socket_;
  boost::asio::ssl::stream<tcp::socket&>* tls_;
  std::string pending_;
};

class ScriptedUpstream {
 public:
  using tcp = boost::asio::ip::tcp;
  using Script = std::function<void(Peer&)>;

  explicit ScriptedUpstream(Script script,
                            std::shared_ptr<boost::asio::ssl::context> tls = nullptr)
      : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this, script = std::move(script), tls] {
      boost::system::error_code error;
      tcp::socket socket = acceptor_.accept(error);
      if (error) return;
      if (!tls) {
        Peer peer(socket, nullptr);
        script(peer);
        return;
      }
      boost::asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      stream.handshake(boost::asio::ssl::stream_base::server, error);
      if (error) return;
      Peer peer(socket, &stream);
      script(peer);
    });
  }
  ~ScriptedUpstream() {
    // Shutting the listening socket down wakes an accept still waiting.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  ScriptedUpstream(const ScriptedUpstream&) = delete;
  ScriptedUpstream& operator=(const ScriptedUpstream&) = delete;

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};
