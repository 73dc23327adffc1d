// Datagrams read from a non-blocking socket a batch per system call
// (recvmmsg), each with its sender and, on a socket with SO_RCVMARK on, the
// mark the packet carried. A datagram longer than the room each one has is
// marked cut, with its full length.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korva::dns {

class DatagramBatch {
 public:
  static constexpr size_t kCapacity = 32;

  explicit DatagramBatch(size_t datagramSize);
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // Reads up to kCapacity datagrams waiting on `fd`; their count, 0 when
  // none waits or the read fails. Fewer than kCapacity: the socket held
  // no more.
  size_t Receive(int fd);

  const uint8_t* Data(size_t i) const { return bytes_.data() + i * datagramSize_; }
  // The datagram's full length, over the room when it was cut.
  size_t Size(size_t i) const { return messages_[i].msg_len; }
  bool Cut(size_t i) const { return (messages_[i].msg_hdr.msg_flags & MSG_TRUNC) != 0; }
  const sockaddr_storage& Source(size_t i) const { return sources_[i]; }
  socklen_t SourceLength(size_t i) const { return messages_[i].msg_hdr.msg_namelen; }
  // The packet's mark; 0 for an unmarked one or without SO_RCVMARK.
  uint32_t Mark(size_t i) const;

 private:
  const size_t datagramSize_;
  std::vector<uint8_t> bytes_;
  std::array<sockaddr_storage, kCapacity> sources_{};
  std::array<iovec, kCapacity> parts_{};
  std::array<mmsghdr, kCapacity> messages_{};
  // Room for one SO_MARK control message each.
  static constexpr size_t kControlSize = CMSG_SPACE(sizeof(uint32_t));
  std::array<std::array<uint8_t, kControlSize>, kCapacity> controls_{};
};

}  // namespace korva::dns
