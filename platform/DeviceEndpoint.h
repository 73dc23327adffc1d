// The serving half of a device opened through DeviceIo: a stand-in for a
// driver's device object and its control-code dispatch. It serves
// <run>/devices/<name> on one thread for every client, and admits only
// clients that run as root (SO_PEERCRED); any other is closed at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "platform/ScopedFd.h"

class DeviceEndpoint {
 public:
  // One control call: returns the Windows error code to answer (0 for
  // success) and fills `output`. Runs on the endpoint's thread.
  using Handler = std::function<uint32_t(uint32_t code, const std::vector<uint8_t>& input,
                                         std::vector<uint8_t>* output)>;
  // The same, told which client process (its pid) made the call.
  using PeerHandler = std::function<uint32_t(pid_t peer, uint32_t code,
                                             const std::vector<uint8_t>& input,
                                             std::vector<uint8_t>* output)>;
  // Told on the endpoint's thread that a client's connection has closed.
  using GoneHandler = std::function<void(pid_t peer)>;

  // Serves the device "\\.\<name>". Null, with the last error set, when the
  // path is not a device path, the devices folder is not private, or the
  // device is served already.
  static std::unique_ptr<DeviceEndpoint> Create(std::string_view device_path, Handler handler);
  static std::unique_ptr<DeviceEndpoint> Create(std::string_view device_path, PeerHandler handler,
                                                GoneHandler gone);
  // Closes every client and the socket, and removes it.
  ~DeviceEndpoint();
  DeviceEndpoint(const DeviceEndpoint&) = delete;
  DeviceEndpoint& operator=(const DeviceEndpoint&) = delete;

  // Clients admitted so far.
  uint32_t admitted() const { return admitted_.load(); }

 private:
  struct Client {
    ScopedFd fd;
    pid_t pid;
  };

  DeviceEndpoint(std::string path, ScopedFd listener, PeerHandler handler, GoneHandler gone);
  void Run();
  void Admit();
  // False when the client is gone.
  bool Serve(const Client& client);

  const std::string path_;
  ScopedFd listener_;
  ScopedFd wake_;
  PeerHandler handler_;
  GoneHandler gone_;
  std::vector<Client> clients_;  // the endpoint's thread only
  std::atomic<uint32_t> admitted_{0};
  std::thread thread_;
};
