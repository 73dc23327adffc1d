// The driver's side of a communication port (the stand-in for
// FltCreateCommunicationPort with one connection, the connect, disconnect
// and message routines, FltSendMessage and FltCloseCommunicationPort).
//
// The port is the socket comm_port_wire::SocketPath(name) in the 0700
// ports folder, made 0600. Only root may connect, and one client at a
// time: a second one, or a client that is not root, is refused inside its
// connect call. The port's one thread accepts, runs the message routine
// for each message of the client and hands replies to the senders that
// wait for them; several senders may wait at once.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/NtStatus.h"
#include "platform/ScopedFd.h"

class CommPortServer {
 public:
  struct Routines {
    // A client was taken; `client_pid` is its process (from SO_PEERCRED).
    // Runs before the client's connect call returns.
    std::function<void(uint32_t client_pid)> connect;
    // The client closed its end.
    std::function<void()> disconnect;
    // One message of the client. `input` holds the first
    // min(input_length, comm_port_wire::kMaxBody) bytes, a copy the client
    // cannot change; `input_length` is the real length. The routine writes
    // at most `output_length` bytes and sets `*returned`.
    std::function<NTSTATUS(const uint8_t* input, uint32_t input_length, uint8_t* output,
                           uint32_t output_length, uint32_t* returned)>
        message;
  };

  // Opens the port. Null, with `*status` set, when the name is not a port
  // name (STATUS_OBJECT_NAME_INVALID), the ports folder is missing or
  // others may reach it (STATUS_ACCESS_DENIED), or the path is taken by
  // something else than a dead port of ours (STATUS_OBJECT_NAME_COLLISION).
  static std::unique_ptr<CommPortServer> Create(std::u16string_view name, Routines routines,
                                                NTSTATUS* status);
  // Closes the client's connection, then the port, and removes the socket.
  // Senders still waiting get STATUS_PORT_DISCONNECTED, and later sends
  // fail the same way. Once is enough; the destructor closes too.
  void Close();
  ~CommPortServer();
  CommPortServer(const CommPortServer&) = delete;
  CommPortServer& operator=(const CommPortServer&) = delete;

  const std::string& path() const { return path_; }

  // Sends `message` to the client. Without `reply` it returns once the
  // message is on its way. With `reply` (of `*reply_length` bytes) it waits
  // for the client's reply until `timeout_100ns` (negative: relative, in
  // 100-ns units; null: no limit): STATUS_SUCCESS with `*reply_length` the
  // reply's real length (at most the given bytes copied), STATUS_TIMEOUT
  // with `*reply_length` 0 when no reply came in time, and
  // STATUS_PORT_DISCONNECTED when there is no client or it goes.
  NTSTATUS SendMessage(const void* message, uint32_t length, void* reply, uint32_t* reply_length,
                       const int64_t* timeout_100ns);

 private:
  struct Waiter {
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t received = 0;
    bool done = false;
    bool disconnected = false;
  };

  CommPortServer(std::string path, ScopedFd listener, Routines routines);
  void Run();
  void Accept();
  // Reads one datagram of the client; false when the client has gone.
  bool ReadClient();
  void DropClient();
  bool SendFrame(int fd, const void* frame, size_t frame_size, const void* body,
                 size_t body_size, int timeout_ms);

  const std::string path_;
  const ScopedFd listener_;
  const Routines routines_;
  ScopedFd wake_;  // eventfd that ends the thread

  std::mutex mutex_;  // guards client_, waiters_, next_id_
  std::condition_variable replied_;
  int client_ = -1;
  std::map<uint64_t, Waiter*> waiters_;
  uint64_t next_id_ = 0;
  std::mutex send_mutex_;  // one sender on the client socket at a time

  std::thread thread_;
};
