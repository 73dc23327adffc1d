// The path by which controls reach a running service: the stand-in for the
// service control manager's pipe into a service process.
//
// The service listens on an AF_UNIX SOCK_SEQPACKET socket that only its own
// account may open (mode 0600, set before the socket is bound). Each control
// is one connection: the sender writes one request, the service answers
// with one 32-bit result and both close. Whatever the file mode, a peer is
// served only when the kernel reports (SO_PEERCRED) that it runs as root or
// as the service's own account; any other peer is closed without an answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

struct ServiceControlRequest {
  uint32_t control = 0;
  uint32_t event_type = 0;
  uint32_t session_id = 0;
};

class ServiceControlChannel {
 public:
  // One accepted control, answered with Reply (or closed unanswered when
  // dropped).
  class Pending {
   public:
    ~Pending();
    Pending(Pending&& other) noexcept;
    Pending& operator=(Pending&&) = delete;
    Pending(const Pending&) = delete;

    const ServiceControlRequest& request() const { return request_; }
    void Reply(uint32_t result);

   private:
    friend class ServiceControlChannel;
    Pending(int fd, const ServiceControlRequest& request) : fd_(fd), request_(request) {}

    int fd_;
    ServiceControlRequest request_;
  };

  // Listens on `socket_path`, replacing a socket left there by an earlier
  // run (anything else there is refused with ERROR_ALREADY_EXISTS). Null,
  // with the last error set, on failure.
  static std::unique_ptr<ServiceControlChannel> Listen(const std::string& socket_path);
  // Removes the socket.
  ~ServiceControlChannel();
  ServiceControlChannel(const ServiceControlChannel&) = delete;
  ServiceControlChannel& operator=(const ServiceControlChannel&) = delete;

  // Readable when a sender is waiting.
  int fd() const { return fd_; }
  // Takes the next sender; nothing when none waits, the peer is refused or
  // its request is not well formed.
  std::optional<Pending> Accept();

  // Sends `request` to the service listening at `socket_path` and waits up
  // to `timeout_ms` for its answer. ERROR_SUCCESS with `result` set, or:
  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL when nothing listens there,
  // ERROR_ACCESS_DENIED when the socket may not be opened or the service
  // closed without answering (it refused the sender), ERROR_SERVICE_REQUEST_TIMEOUT when no answer came,
  // ERROR_FILENAME_EXCED_RANGE for a path too long for a socket.
  static uint32_t Send(const std::string& socket_path, const ServiceControlRequest& request,
                       uint32_t timeout_ms, uint32_t& result);

 private:
  ServiceControlChannel(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};
