#include "platform/CommPortServer.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/CommPortWire.h"
#include "platform/LocalSocketFiles.h"
#include "platform/ThreadName.h"

namespace {

using comm_port_wire::Frame;
using comm_port_wire::Kind;
using local_socket_files::FillAddress;
using local_socket_files::FolderIsPrivate;
using local_socket_files::IsDeadSocket;

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::unique_ptr<CommPortServer> CommPortServer::Create(std::u16string_view name,
                                                       Routines routines, NTSTATUS* status) {
  const std::optional<std::string> path = comm_port_wire::SocketPath(name);
  sockaddr_un address;
  if (!path || !FillAddress(*path, &address)) {
    *status = STATUS_OBJECT_NAME_INVALID;
    return nullptr;
  }
  if (!FolderIsPrivate(comm_port_wire::PortsFolder())) {
    *status = STATUS_ACCESS_DENIED;
    return nullptr;
  }
  ScopedFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) {
    *status = STATUS_INSUFFICIENT_RESOURCES;
    return nullptr;
  }
  auto bind_port = [&] {
    return bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  };
  bool bound = bind_port();
  if (!bound && errno == EADDRINUSE && IsDeadSocket(*path)) {
    unlink(path->c_str());
    bound = bind_port();
  }
  if (!bound) {
    *status = errno == EADDRINUSE ? STATUS_OBJECT_NAME_COLLISION : STATUS_ACCESS_DENIED;
    return nullptr;
  }
  if (chmod(path->c_str(), 0600) != 0 || listen(listener.get(), 4) != 0) {
    unlink(path->c_str());
    *status = STATUS_ACCESS_DENIED;
    return nullptr;
  }
  std::unique_ptr<CommPortServer> server(
      new CommPortServer(*path, std::move(listener), std::move(routines)));
  if (!server->wake_.valid()) {
    *status = STATUS_INSUFFICIENT_RESOURCES;
    return nullptr;
  }
  server->thread_ = std::thread([s = server.get()] {
    SetCurrentThreadName("comm-port");
    s->Run();
  });
  *status = STATUS_SUCCESS;
  return server;
}

CommPortServer::CommPortServer(std::string path, ScopedFd listener, Routines routines)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      routines_(std::move(routines)),
      wake_(eventfd(0, EFD_CLOEXEC)) {}

CommPortServer::~CommPortServer() { Close(); }

void CommPortServer::Close() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof(one));
  thread_.join();
  DropClient();
  unlink(path_.c_str());
}

void CommPortServer::Run() {
  for (;;) {
    int client;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      client = client_;
    }
    pollfd fds[3] = {{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}, {client, POLLIN, 0}};
    if (poll(fds, client >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    // The client first: a client that closed makes room for one that waits.
    if (client >= 0 && fds[2].revents) {
      if (!ReadClient()) {
        DropClient();
        if (routines_.disconnect) routines_.disconnect();
      }
    }
    if (fds[1].revents & POLLIN) Accept();
  }
}

void CommPortServer::Accept() {
  ScopedFd peer(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer.valid()) return;
  ucred cred{};
  socklen_t size = sizeof(cred);
  uint32_t answer = comm_port_wire::kAccepted;
  if (getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != 0) {
    answer = comm_port_wire::kRefusedNotRoot;
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_ >= 0) answer = comm_port_wire::kRefusedBusy;
  }
  if (answer == comm_port_wire::kAccepted) {
    if (routines_.connect) routines_.connect(static_cast<uint32_t>(cred.pid));
    std::lock_guard<std::mutex> lock(mutex_);
    client_ = peer.get();
  }
  if (send(peer.get(), &answer, sizeof(answer), MSG_NOSIGNAL) != sizeof(answer) &&
      answer == comm_port_wire::kAccepted) {
    // The client went before it heard the answer: it never connected.
    std::lock_guard<std::mutex> lock(mutex_);
    client_ = -1;
    if (routines_.disconnect) routines_.disconnect();
    return;
  }
  if (answer == comm_port_wire::kAccepted) peer.Release();
}

bool CommPortServer::ReadClient() {
  std::vector<uint8_t> datagram(sizeof(Frame) + comm_port_wire::kMaxBody);
  const ssize_t got = recv(client_, datagram.data(), datagram.size(), MSG_TRUNC | MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EINTR;
  if (got == 0) return false;
  if (static_cast<size_t>(got) < sizeof(Frame)) return true;  // not ours; ignored
  Frame frame;
  std::memcpy(&frame, datagram.data(), sizeof(frame));
  const uint32_t body_length = static_cast<uint32_t>(got - sizeof(Frame));
  const uint8_t* body = datagram.data() + sizeof(Frame);
  const uint32_t held = std::min(body_length, comm_port_wire::kMaxBody);

  if (frame.kind == Kind::kReply) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = waiters_.find(frame.id);
    if (it != waiters_.end()) {
      Waiter* waiter = it->second;
      std::memcpy(waiter->buffer, body, std::min(held, waiter->capacity));
      waiter->received = body_length;
      waiter->done = true;
      waiters_.erase(it);
      replied_.notify_all();
    }
    return true;
  }
  if (frame.kind != Kind::kSend) return true;

  std::vector<uint8_t> output(std::min(frame.length, comm_port_wire::kMaxBody), 0);
  uint32_t returned = 0;
  NTSTATUS status = STATUS_NOT_IMPLEMENTED;
  if (routines_.message) {
    status = routines_.message(body, body_length, output.data(),
                               static_cast<uint32_t>(output.size()), &returned);
  }
  returned = std::min<uint32_t>(returned, static_cast<uint32_t>(output.size()));
  Frame result{Kind::kSendResult, status, returned, 0, frame.id};
  std::lock_guard<std::mutex> send_lock(send_mutex_);
  SendFrame(client_, &result, sizeof(result), output.data(), returned, 10000);
  return true;
}

void CommPortServer::DropClient() {
  std::lock_guard<std::mutex> send_lock(send_mutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_ >= 0) close(client_);
  client_ = -1;
  for (auto& [id, waiter] : waiters_) {
    waiter->disconnected = true;
    waiter->done = true;
  }
  waiters_.clear();
  replied_.notify_all();
}

bool CommPortServer::SendFrame(int fd, const void* frame, size_t frame_size, const void* body,
                               size_t body_size, int timeout_ms) {
  std::vector<uint8_t> datagram(frame_size + body_size);
  std::memcpy(datagram.data(), frame, frame_size);
  if (body_size) std::memcpy(datagram.data() + frame_size, body, body_size);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
    if (errno != EAGAIN && errno != EINTR) return false;
    pollfd out{fd, POLLOUT, 0};
    const int left = RemainingMs(deadline);
    if (left == 0 || poll(&out, 1, left) < 0) return false;
  }
}

NTSTATUS CommPortServer::SendMessage(const void* message, uint32_t length, void* reply,
                                     uint32_t* reply_length, const int64_t* timeout_100ns) {
  using Clock = std::chrono::steady_clock;
  const bool limited = timeout_100ns != nullptr;
  const auto deadline =
      limited ? Clock::now() + std::chrono::microseconds(
                                   (*timeout_100ns < 0 ? -*timeout_100ns : *timeout_100ns) / 10)
              : Clock::time_point::max();
  Waiter waiter{static_cast<uint8_t*>(reply), reply ? *reply_length : 0};
  uint64_t id;
  int client;
  std::unique_lock<std::mutex> send_lock(send_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    client = client_;
    if (client < 0) {
      if (reply_length) *reply_length = 0;
      return STATUS_PORT_DISCONNECTED;
    }
    id = ++next_id_;
    if (reply) waiters_[id] = &waiter;
  }
  Frame frame{Kind::kMessage, 0, reply ? *reply_length : 0, 0, id};
  const bool sent = SendFrame(client, &frame, sizeof(frame), message, length,
                              limited ? RemainingMs(deadline) : 60000);
  send_lock.unlock();

  std::unique_lock<std::mutex> lock(mutex_);
  if (!sent) {
    waiters_.erase(id);
    if (reply_length) *reply_length = 0;
    return waiter.disconnected || client_ < 0 ? STATUS_PORT_DISCONNECTED : STATUS_TIMEOUT;
  }
  if (!reply) return STATUS_SUCCESS;
  const auto done = [&] { return waiter.done; };
  if (!limited) {
    replied_.wait(lock, done);
  } else if (!replied_.wait_until(lock, deadline, done)) {
    waiters_.erase(id);
    *reply_length = 0;
    return STATUS_TIMEOUT;
  }
  if (waiter.disconnected) {
    *reply_length = 0;
    return STATUS_PORT_DISCONNECTED;
  }
  *reply_length = waiter.received;
  return STATUS_SUCCESS;
}
