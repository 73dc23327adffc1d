// Devices opened by path ("\\.\<name>") and sent control codes: the
// stand-in for CreateFile on a device, DeviceIoControl and CloseHandle.
//
// A device is the AF_UNIX SOCK_SEQPACKET socket <run>/devices/<name>
// (folder 0700, socket 0600) that a DeviceEndpoint serves. A control call
// is one datagram {u32 control code, input bytes}; its answer is one
// datagram {u32 Windows error code, 0 for success; output bytes}. Words are
// in the machine's byte order.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ScopedFd.h"

class DeviceIo {
 public:
  // The largest input a control call carries.
  static constexpr uint32_t kMaxInput = 64 * 1024;

  // <run>/devices/<name> for "\\.\<name>"; nothing for a path of another
  // shape or a name that is not one plain word (letters, digits, braces,
  // dashes, underscores, dots; not "." or "..").
  static std::optional<std::string> SocketPath(std::string_view device_path);
  static std::string DevicesFolder();

  // CreateFile: the open device, or null with the last error set
  // (ERROR_FILE_NOT_FOUND when no device of that name is served).
  static std::unique_ptr<DeviceIo> Open(std::string_view device_path);

  // DeviceIoControl: true when the device answered 0, with `*returned` the
  // output bytes copied. Otherwise false with the last error: the device's
  // code, ERROR_MORE_DATA when its output did not fit, or the translation
  // of the socket failure.
  bool Control(uint32_t code, const void* input, uint32_t input_length, void* output,
               uint32_t output_length, uint32_t* returned);
  // True once the device closed its end (its server ended or restarted):
  // every later control call fails.
  bool Closed() const;

 private:
  explicit DeviceIo(ScopedFd fd) : fd_(std::move(fd)) {}

  std::mutex mutex_;  // keeps each request with its answer
  ScopedFd fd_;
};
