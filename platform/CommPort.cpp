#include "platform/CommPort.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/CommPortWire.h"
#include "platform/LastError.h"

namespace {

using comm_port_wire::Frame;
using comm_port_wire::Kind;

constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kErrorPipeNotConnected = 233;

// The Windows error a driver's failure status reaches user mode as.
uint32_t Win32FromNtStatus(NTSTATUS status) {
  switch (status) {
    case STATUS_BUFFER_OVERFLOW: return ERROR_MORE_DATA;
    case STATUS_UNSUCCESSFUL: return ERROR_GEN_FAILURE;
    case STATUS_NOT_IMPLEMENTED: return ERROR_INVALID_FUNCTION;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_PORT_DISCONNECTED: return kErrorPipeNotConnected;
    case STATUS_INSUFFICIENT_RESOURCES: return 1450;  // ERROR_NO_SYSTEM_RESOURCES
    case STATUS_INVALID_BUFFER_SIZE: return 1784;     // ERROR_INVALID_USER_BUFFER
    case STATUS_NOT_FOUND: return 1168;               // ERROR_NOT_FOUND
    default: return 317;                              // ERROR_MR_MID_NOT_FOUND
  }
}

bool SendDatagram(int fd, const Frame& frame, const void* body, size_t body_size) {
  std::vector<uint8_t> datagram(sizeof(frame) + body_size);
  std::memcpy(datagram.data(), &frame, sizeof(frame));
  if (body_size) std::memcpy(datagram.data() + sizeof(frame), body, body_size);
  return send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(datagram.size());
}

}  // namespace

HRESULT CommPort::Connect(std::u16string_view port_name, std::unique_ptr<CommPort>* port) {
  const std::optional<std::string> path = comm_port_wire::SocketPath(port_name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!path || path->size() >= sizeof(address.sun_path)) {
    SetLastError(ERROR_INVALID_NAME);
    return HResultFromWin32(ERROR_INVALID_NAME);
  }
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
  ScopedFd socket_fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid() ||
      connect(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // No server behind the name: the port does not exist.
    const int err = errno;
    const uint32_t error = err == ECONNREFUSED ? ERROR_FILE_NOT_FOUND : WinErrorFromErrno(err);
    SetLastError(error);
    return HResultFromWin32(error);
  }
  // The server's answer; a server that says nothing in time has hung.
  pollfd in{socket_fd.get(), POLLIN, 0};
  uint32_t answer = ERROR_TIMEOUT;
  if (poll(&in, 1, 10000) == 1) {
    if (recv(socket_fd.get(), &answer, sizeof(answer), 0) != sizeof(answer)) {
      answer = kErrorPipeNotConnected;
    }
  }
  if (answer != comm_port_wire::kAccepted) {
    SetLastError(answer);
    return HResultFromWin32(answer);
  }
  ScopedFd cancel(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!cancel.valid()) {
    const uint32_t error = SetLastErrorFromErrno(errno);
    return HResultFromWin32(error);
  }
  port->reset(new CommPort(std::move(socket_fd), std::move(cancel)));
  SetLastError(ERROR_SUCCESS);
  return S_OK;
}

bool CommPort::MayBeServed(std::u16string_view port_name) {
  const std::optional<std::string> path = comm_port_wire::SocketPath(port_name);
  // A bad name is Connect's to report.
  if (!path) return true;
  struct stat status;
  return lstat(path->c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

CommPort::CommPort(ScopedFd socket, ScopedFd cancel)
    : socket_(std::move(socket)), cancel_(std::move(cancel)) {}

CommPort::~CommPort() = default;

HRESULT CommPort::Fail(uint32_t error) {
  SetLastError(error);
  return HResultFromWin32(error);
}

CommPort::Read CommPort::ReadOne(Datagram* datagram) {
  pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {cancel_.get(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Read::kGone;
    }
    if (fds[1].revents) return Read::kCancelled;
    datagram->bytes.resize(sizeof(Frame) + comm_port_wire::kMaxBody);
    const ssize_t got = recv(socket_.get(), datagram->bytes.data(), datagram->bytes.size(),
                             MSG_TRUNC | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return Read::kGone;
    datagram->real_length = static_cast<size_t>(got);
    datagram->bytes.resize(std::min(datagram->bytes.size(), datagram->real_length));
    return Read::kGot;
  }
}

template <typename Ready>
bool CommPort::WaitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
  while (!ready()) {
    if (cancelled_) {
      SetLastError(kErrorOperationAborted);
      return false;
    }
    if (gone_) {
      SetLastError(kErrorPipeNotConnected);
      return false;
    }
    if (reading_) {
      arrived_.wait(lock);
      continue;
    }
    reading_ = true;
    lock.unlock();
    Datagram datagram;
    const Read read = ReadOne(&datagram);
    lock.lock();
    reading_ = false;
    if (read == Read::kCancelled) cancelled_ = true;
    if (read == Read::kGone) gone_ = true;
    if (read == Read::kGot && datagram.bytes.size() >= sizeof(Frame)) {
      Frame frame;
      std::memcpy(&frame, datagram.bytes.data(), sizeof(frame));
      if (frame.kind == Kind::kMessage) messages_.push_back(std::move(datagram));
      if (frame.kind == Kind::kSendResult) results_[frame.id] = std::move(datagram);
    }
    arrived_.notify_all();
  }
  return true;
}

HRESULT CommPort::SendMessage(const void* input, uint32_t input_size, void* output,
                              uint32_t output_size, uint32_t* bytes_returned,
                              NTSTATUS* driver_status) {
  if (bytes_returned) *bytes_returned = 0;
  if (input == nullptr && input_size > 0) return Fail(ERROR_INVALID_PARAMETER);
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t id = ++next_send_id_;
  lock.unlock();
  const Frame frame{Kind::kSend, 0, output ? output_size : 0, 0, id};
  if (!SendDatagram(socket_.get(), frame, input, input_size)) {
    return Fail(kErrorPipeNotConnected);
  }
  lock.lock();
  if (!WaitFor(lock, [&] { return results_.count(id) != 0; })) {
    return HResultFromWin32(GetLastError());
  }
  Datagram result = std::move(results_[id]);
  results_.erase(id);
  Frame answer;
  std::memcpy(&answer, result.bytes.data(), sizeof(answer));
  const uint32_t returned = std::min<uint32_t>(
      {answer.length, static_cast<uint32_t>(result.bytes.size() - sizeof(Frame)),
       output ? output_size : 0});
  if (returned) std::memcpy(output, result.bytes.data() + sizeof(Frame), returned);
  if (bytes_returned) *bytes_returned = returned;
  if (driver_status) *driver_status = answer.status;
  if (!NT_SUCCESS(answer.status)) return Fail(Win32FromNtStatus(answer.status));
  SetLastError(ERROR_SUCCESS);
  return S_OK;
}

HRESULT CommPort::GetMessage(void* buffer, uint32_t size, uint32_t* received) {
  if (received) *received = 0;
  if (buffer == nullptr || size < sizeof(MessageHeader)) return Fail(ERROR_INVALID_PARAMETER);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!WaitFor(lock, [&] { return !messages_.empty(); })) {
    return HResultFromWin32(GetLastError());
  }
  Datagram message = std::move(messages_.front());
  messages_.pop_front();
  lock.unlock();

  Frame frame;
  std::memcpy(&frame, message.bytes.data(), sizeof(frame));
  const MessageHeader header{frame.length, 0, frame.id};
  std::memcpy(buffer, &header, sizeof(header));
  const size_t body = message.bytes.size() - sizeof(Frame);
  const size_t fits = std::min<size_t>(body, size - sizeof(header));
  std::memcpy(static_cast<uint8_t*>(buffer) + sizeof(header),
              message.bytes.data() + sizeof(Frame), fits);
  if (received) *received = static_cast<uint32_t>(sizeof(header) + fits);
  if (fits < message.real_length - sizeof(Frame)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  SetLastError(ERROR_SUCCESS);
  return S_OK;
}

HRESULT CommPort::ReplyMessage(const void* reply, uint32_t size) {
  if (reply == nullptr || size < sizeof(ReplyHeader)) return Fail(ERROR_INVALID_PARAMETER);
  ReplyHeader header;
  std::memcpy(&header, reply, sizeof(header));
  const Frame frame{Kind::kReply, header.status, size - static_cast<uint32_t>(sizeof(header)), 0,
                    header.message_id};
  if (!SendDatagram(socket_.get(), frame, static_cast<const uint8_t*>(reply) + sizeof(header),
                    size - sizeof(header))) {
    return Fail(kErrorPipeNotConnected);
  }
  SetLastError(ERROR_SUCCESS);
  return S_OK;
}

void CommPort::CancelIo() {
  const uint64_t one = 1;
  (void)!write(cancel_.get(), &one, sizeof(one));
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  arrived_.notify_all();
}
