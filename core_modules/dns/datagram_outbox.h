// Datagrams gathered while a batch of received ones is handled, then sent
// with one sendmmsg per run of datagrams that leave by the same socket.
// On loopback a send does the receiver's work too and wakes it; sent one
// by one, between the handling of the next requests, each datagram found
// the receiver asleep again. Sent together, the first wakes it and the
// rest find it awake.
//
// Each datagram carries a `Note` of its sender's (what its log line and a
// failure need); Flush tells of every datagram, sent or failed, in order.
#pragma once

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace korva::dns {

template <typename Note>
class DatagramOutbox {
 public:
  static constexpr size_t kCapacity = 32;

  DatagramOutbox() = default;
  DatagramOutbox(const DatagramOutbox&) = delete;
  DatagramOutbox& operator=(const DatagramOutbox&) = delete;

  bool Full() const { return count_ == kCapacity; }
  bool Empty() const { return count_ == 0; }

  // Queues the bytes of `parts` (copied, one after the other) for `dest`
  // on `fd`. The caller flushes a full outbox first.
  void Add(int fd, const sockaddr* dest, socklen_t destLength,
           std::initializer_list<iovec> parts, Note note) {
    Slot& slot = slots_[count_++];
    slot.fd = fd;
    std::memcpy(&slot.dest, dest, destLength);
    slot.destLength = destLength;
    slot.bytes.clear();
    for (const iovec& part : parts) {
      const auto* begin = static_cast<const uint8_t*>(part.iov_base);
      slot.bytes.insert(slot.bytes.end(), begin, begin + part.iov_len);
    }
    slot.note = std::move(note);
  }

  // Sends what is queued. Then `sent(note, bytes)` or `failed(note, error)`
  // is called for each datagram, in the order queued, with the outbox
  // already empty; they must not queue.
  template <typename Sent, typename Failed>
  void Flush(Sent&& sent, Failed&& failed) {
    const size_t count = count_;
    for (size_t i = 0; i < count; ++i) {
      Slot& slot = slots_[i];
      parts_[i] = {slot.bytes.data(), slot.bytes.size()};
      messages_[i] = {};
      messages_[i].msg_hdr.msg_name = &slot.dest;
      messages_[i].msg_hdr.msg_namelen = slot.destLength;
      messages_[i].msg_hdr.msg_iov = &parts_[i];
      messages_[i].msg_hdr.msg_iovlen = 1;
      results_[i] = 0;
    }
    size_t next = 0;
    while (next < count) {
      size_t run = 1;
      while (next + run < count && slots_[next + run].fd == slots_[next].fd) ++run;
      // A datagram the system refuses ends the call before it; the ones
      // after it get a call of their own.
      const int done = sendmmsg(slots_[next].fd, &messages_[next], static_cast<unsigned>(run),
                                MSG_NOSIGNAL);
      if (done <= 0) {
        results_[next] = done < 0 ? -errno : -EIO;
        ++next;
        continue;
      }
      for (int k = 0; k < done; ++k) {
        results_[next + k] = static_cast<ssize_t>(messages_[next + k].msg_len);
      }
      next += static_cast<size_t>(done);
    }
    count_ = 0;
    for (size_t i = 0; i < count; ++i) {
      if (results_[i] > 0) {
        sent(slots_[i].note, static_cast<size_t>(results_[i]));
      } else {
        failed(slots_[i].note, static_cast<int>(-results_[i]));
      }
    }
  }

 private:
  struct Slot {
    int fd = -1;
    sockaddr_storage dest{};
    socklen_t destLength = 0;
    std::vector<uint8_t> bytes;  // keeps its room from datagram to datagram
    Note note{};
  };

  std::array<Slot, kCapacity> slots_{};
  std::array<iovec, kCapacity> parts_{};
  std::array<mmsghdr, kCapacity> messages_{};
  std::array<ssize_t, kCapacity> results_{};
  size_t count_ = 0;
};

}  // namespace korva::dns
