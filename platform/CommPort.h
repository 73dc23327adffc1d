// The user-mode side of a driver's communication port: the stand-in for
// FilterConnectCommunicationPort, FilterSendMessage, FilterGetMessage,
// FilterReplyMessage and cancelling the I/O of a port handle.
//
// Results are HRESULTs: S_OK, or HRESULT_FROM_WIN32 of a Windows error
// (also left as the thread's last error). A driver's failure status comes
// back as the Windows error that Windows maps it to, and as the NTSTATUS
// itself where the caller asks for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/NtStatus.h"
#include "platform/ScopedFd.h"

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT HResultFromWin32(uint32_t error) {
  return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFF) | 0x80070000u);
}

class CommPort {
 public:
  // FILTER_MESSAGE_HEADER: what GetMessage puts before each message.
  struct MessageHeader {
    uint32_t reply_length;
    uint32_t reserved;
    uint64_t message_id;
  };
  // FILTER_REPLY_HEADER: what ReplyMessage expects before each reply.
  struct ReplyHeader {
    int32_t status;
    uint32_t reserved;
    uint64_t message_id;
  };
  static_assert(sizeof(MessageHeader) == 16 && sizeof(ReplyHeader) == 16);

  // Connects to the port named `port_name` ("\{...}"). Fails inside the call
  // when the driver refuses: E_ACCESSDENIED-shaped (5) for a caller that is
  // not root, 1236 while another client is connected, 2 when no driver
  // serves the port.
  static HRESULT Connect(std::u16string_view port_name, std::unique_ptr<CommPort>* port);
  // False when no driver can serve the port named `port_name` (nothing is
  // at its place), found without connecting: Connect would fail with 2.
  static bool MayBeServed(std::u16string_view port_name);
  ~CommPort();
  CommPort(const CommPort&) = delete;
  CommPort& operator=(const CommPort&) = delete;

  // Sends `input` and waits for the driver's answer: up to `output_size`
  // bytes into `output`, their number in `*bytes_returned`, and the
  // driver's status in `*driver_status` when given.
  HRESULT SendMessage(const void* input, uint32_t input_size, void* output, uint32_t output_size,
                      uint32_t* bytes_returned, NTSTATUS* driver_status = nullptr);
  // Waits without limit for the driver's next message: a MessageHeader and
  // the message, `*received` bytes in all. A message that does not fit is
  // cut and answered ERROR_INSUFFICIENT_BUFFER.
  HRESULT GetMessage(void* buffer, uint32_t size, uint32_t* received);
  // Answers a message: a ReplyHeader naming it, then the reply.
  HRESULT ReplyMessage(const void* reply, uint32_t size);
  // Ends the waits of SendMessage and GetMessage, now and from then on,
  // with ERROR_OPERATION_ABORTED.
  void CancelIo();

 private:
  struct Datagram {
    std::vector<uint8_t> bytes;  // frame and body as received
    size_t real_length;
  };
  enum class Read { kGot, kGone, kCancelled };

  CommPort(ScopedFd socket, ScopedFd cancel);
  // Waits, reading datagrams in turn with the other waiting threads, until
  // `ready` holds; false (last error set) when the port went or was
  // cancelled first.
  template <typename Ready>
  bool WaitFor(std::unique_lock<std::mutex>& lock, Ready ready);
  Read ReadOne(Datagram* datagram);
  HRESULT Fail(uint32_t error);

  const ScopedFd socket_;
  const ScopedFd cancel_;  // eventfd, readable once cancelled

  std::mutex mutex_;
  std::condition_variable arrived_;
  bool reading_ = false;
  bool gone_ = false;
  bool cancelled_ = false;
  uint64_t next_send_id_ = 0;
  std::deque<Datagram> messages_;
  std::map<uint64_t, Datagram> results_;
};
