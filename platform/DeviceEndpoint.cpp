#include "platform/DeviceEndpoint.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/DeviceIo.h"
#include "platform/LastError.h"
#include "platform/LocalSocketFiles.h"
#include "platform/ThreadName.h"

std::unique_ptr<DeviceEndpoint> DeviceEndpoint::Create(std::string_view device_path,
                                                       Handler handler) {
  return Create(
      device_path,
      [handler = std::move(handler)](pid_t, uint32_t code, const std::vector<uint8_t>& input,
                                     std::vector<uint8_t>* output) {
        return handler(code, input, output);
      },
      nullptr);
}

std::unique_ptr<DeviceEndpoint> DeviceEndpoint::Create(std::string_view device_path,
                                                       PeerHandler handler, GoneHandler gone) {
  std::optional<std::string> path = DeviceIo::SocketPath(device_path);
  sockaddr_un address;
  if (!path || !local_socket_files::FillAddress(*path, &address)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (!local_socket_files::EnsurePrivateFolder(DeviceIo::DevicesFolder())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  ScopedFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  auto bind_device = [&] {
    return bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  };
  bool bound = bind_device();
  if (!bound && errno == EADDRINUSE && local_socket_files::IsDeadSocket(*path)) {
    unlink(path->c_str());
    bound = bind_device();
  }
  if (!bound) {
    SetLastError(errno == EADDRINUSE ? ERROR_ALREADY_EXISTS : WinErrorFromErrno(errno));
    return nullptr;
  }
  if (chmod(path->c_str(), 0600) != 0 || listen(listener.get(), 8) != 0) {
    SetLastErrorFromErrno(errno);
    unlink(path->c_str());
    return nullptr;
  }
  std::unique_ptr<DeviceEndpoint> endpoint(
      new DeviceEndpoint(*path, std::move(listener), std::move(handler), std::move(gone)));
  if (!endpoint->wake_.valid()) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  endpoint->thread_ = std::thread([e = endpoint.get()] {
    SetCurrentThreadName("device-port");
    e->Run();
  });
  return endpoint;
}

DeviceEndpoint::DeviceEndpoint(std::string path, ScopedFd listener, PeerHandler handler,
                               GoneHandler gone)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      wake_(eventfd(0, EFD_CLOEXEC)),
      handler_(std::move(handler)),
      gone_(std::move(gone)) {}

DeviceEndpoint::~DeviceEndpoint() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof(one));
    thread_.join();
  }
  clients_.clear();
  unlink(path_.c_str());
}

void DeviceEndpoint::Run() {
  for (;;) {
    std::vector<pollfd> fds = {{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    for (const Client& client : clients_) fds.push_back({client.fd.get(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) Admit();
    // Served back to front, so that dropping a client keeps the indexes
    // of the ones still to serve.
    for (size_t i = fds.size(); i-- > 2;) {
      if (!fds[i].revents || Serve(clients_[i - 2])) continue;
      const pid_t pid = clients_[i - 2].pid;
      clients_.erase(clients_.begin() + (i - 2));
      if (gone_) gone_(pid);
    }
  }
}

void DeviceEndpoint::Admit() {
  ScopedFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!client.valid()) return;
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != 0) {
    return;  // closed: only root may drive a device
  }
  clients_.push_back({std::move(client), peer.pid});
  ++admitted_;
}

bool DeviceEndpoint::Serve(const Client& peer) {
  const int client = peer.fd.get();
  std::vector<uint8_t> request(sizeof(uint32_t) + DeviceIo::kMaxInput);
  ssize_t got = recv(client, request.data(), request.size(), MSG_TRUNC | MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EINTR;
  if (got == 0) return false;

  uint32_t status = ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> output;
  if (got >= static_cast<ssize_t>(sizeof(uint32_t)) && static_cast<size_t>(got) <= request.size()) {
    uint32_t code;
    std::memcpy(&code, request.data(), sizeof(code));
    std::vector<uint8_t> input(request.begin() + sizeof(uint32_t), request.begin() + got);
    status = handler_(peer.pid, code, input, &output);
  }
  std::vector<uint8_t> answer(sizeof(status));
  std::memcpy(answer.data(), &status, sizeof(status));
  answer.insert(answer.end(), output.begin(), output.end());
  return send(client, answer.data(), answer.size(), MSG_NOSIGNAL) >= 0;
}
