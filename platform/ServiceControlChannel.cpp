#include "platform/ServiceControlChannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/LastError.h"
#include "platform/ServiceTable.h"

namespace {

// How long the service waits for a sender's request and for its answer to
// be taken, so that a stalled sender cannot hold up other controls.
constexpr uint32_t kPeerTimeoutMs = 1000;
constexpr int kBacklog = 16;

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

void SetTimeouts(int fd, uint32_t timeout_ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(timeout_ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Root and the service's own account may send controls.
bool PeerAllowed(int fd) {
  ucred peer;
  socklen_t size = sizeof(peer);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) {
    return false;
  }
  return peer.uid == 0 || peer.uid == geteuid();
}

}  // namespace

ServiceControlChannel::Pending::~Pending() {
  if (fd_ >= 0) close(fd_);
}

ServiceControlChannel::Pending::Pending(Pending&& other) noexcept
    : fd_(other.fd_), request_(other.request_) {
  other.fd_ = -1;
}

void ServiceControlChannel::Pending::Reply(uint32_t result) {
  if (fd_ < 0) return;
  [[maybe_unused]] ssize_t sent = send(fd_, &result, sizeof(result), MSG_NOSIGNAL);
  close(fd_);
  fd_ = -1;
}

std::unique_ptr<ServiceControlChannel> ServiceControlChannel::Listen(
    const std::string& socket_path) {
  sockaddr_un address;
  if (!MakeAddress(socket_path, address)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  struct stat st;
  if (lstat(socket_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return nullptr;
    }
    unlink(socket_path.c_str());
  }

  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // On Linux the socket file takes the mode of the socket at bind, so it is
  // never reachable by others, not even for a moment.
  if (fchmod(fd, 0600) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    return nullptr;
  }
  if (listen(fd, kBacklog) != 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    unlink(socket_path.c_str());
    return nullptr;
  }
  return std::unique_ptr<ServiceControlChannel>(new ServiceControlChannel(fd, socket_path));
}

ServiceControlChannel::~ServiceControlChannel() {
  close(fd_);
  unlink(path_.c_str());
}

std::optional<ServiceControlChannel::Pending> ServiceControlChannel::Accept() {
  int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return std::nullopt;
  if (!PeerAllowed(peer)) {
    close(peer);
    return std::nullopt;
  }
  SetTimeouts(peer, kPeerTimeoutMs);
  ServiceControlRequest request;
  char buf[sizeof(request) + 1];
  ssize_t got;
  do {
    got = recv(peer, buf, sizeof(buf), 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof(request))) {
    close(peer);
    return std::nullopt;
  }
  std::memcpy(&request, buf, sizeof(request));
  return Pending(peer, request);
}

uint32_t ServiceControlChannel::Send(const std::string& socket_path,
                                     const ServiceControlRequest& request, uint32_t timeout_ms,
                                     uint32_t& result) {
  sockaddr_un address;
  if (!MakeAddress(socket_path, address)) return ERROR_FILENAME_EXCED_RANGE;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return SetLastErrorFromErrno(errno);

  uint32_t code = ERROR_SUCCESS;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ECONNREFUSED) {
      code = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    } else {
      code = WinErrorFromErrno(err);
    }
  } else {
    SetTimeouts(fd, timeout_ms);
    uint32_t answer = 0;
    ssize_t got = -1;
    if (send(fd, &request, sizeof(request), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(sizeof(request))) {
      do {
        got = recv(fd, &answer, sizeof(answer), 0);
      } while (got < 0 && errno == EINTR);
    }
    if (got == static_cast<ssize_t>(sizeof(answer))) {
      result = answer;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      code = ERROR_SERVICE_REQUEST_TIMEOUT;
    } else {
      code = ERROR_ACCESS_DENIED;
    }
  }
  close(fd);
  if (code != ERROR_SUCCESS) SetLastError(code);
  return code;
}
