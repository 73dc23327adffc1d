#include "platform/DeviceIo.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/LastError.h"
#include "platform/LocalSocketFiles.h"
#include "platform/RuntimeFolders.h"

namespace {

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '{' || c == '}' || c == '-' ||
           c == '_' || c == '.';
  });
}

}  // namespace

std::optional<std::string> DeviceIo::SocketPath(std::string_view device_path) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (device_path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view name = device_path.substr(kPrefix.size());
  if (!IsPlainName(name)) return std::nullopt;
  return DevicesFolder() + "/" + std::string(name);
}

std::string DeviceIo::DevicesFolder() { return RuntimeFolders::RunDir() + "/devices"; }

std::unique_ptr<DeviceIo> DeviceIo::Open(std::string_view device_path) {
  std::optional<std::string> path = SocketPath(device_path);
  sockaddr_un address;
  if (!path || !local_socket_files::FillAddress(*path, &address)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  ScopedFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // A socket file that nobody serves is a device whose driver is gone.
    SetLastErrorFromErrno(errno == ECONNREFUSED ? ENOENT : errno);
    return nullptr;
  }
  return std::unique_ptr<DeviceIo>(new DeviceIo(std::move(fd)));
}

bool DeviceIo::Control(uint32_t code, const void* input, uint32_t input_length, void* output,
                       uint32_t output_length, uint32_t* returned) {
  if (returned) *returned = 0;
  if (input_length > kMaxInput || (input_length > 0 && input == nullptr) ||
      (output_length > 0 && output == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  iovec request[2] = {{&code, sizeof(code)}, {const_cast<void*>(input), input_length}};
  msghdr message{};
  message.msg_iov = request;
  message.msg_iovlen = 2;
  if (sendmsg(fd_.get(), &message, MSG_NOSIGNAL) < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  std::vector<uint8_t> answer(sizeof(uint32_t) + output_length);
  ssize_t got;
  do {
    got = recv(fd_.get(), answer.data(), answer.size(), MSG_TRUNC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (got < static_cast<ssize_t>(sizeof(uint32_t))) {
    SetLastError(ERROR_BROKEN_PIPE);  // the device closed, or a malformed answer
    return false;
  }
  uint32_t status;
  std::memcpy(&status, answer.data(), sizeof(status));
  const size_t produced = static_cast<size_t>(got) - sizeof(uint32_t);
  const size_t copied = std::min<size_t>(produced, output_length);
  if (copied > 0) std::memcpy(output, answer.data() + sizeof(uint32_t), copied);
  if (returned) *returned = static_cast<uint32_t>(copied);
  if (status == ERROR_SUCCESS && produced > output_length) status = ERROR_MORE_DATA;
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return false;
  }
  return true;
}

bool DeviceIo::Closed() const {
  pollfd watched{fd_.get(), POLLRDHUP, 0};
  if (poll(&watched, 1, 0) < 0) return false;
  return (watched.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}
