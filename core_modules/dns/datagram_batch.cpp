#include "datagram_batch.h"

#include <sys/uio.h>

#include <cstring>

namespace korva::dns {

DatagramBatch::DatagramBatch(size_t datagramSize)
    : datagramSize_(datagramSize), bytes_(datagramSize * kCapacity) {}

size_t DatagramBatch::Receive(int fd) {
  for (size_t i = 0; i < kCapacity; ++i) {
    parts_[i] = {bytes_.data() + i * datagramSize_, datagramSize_};
    msghdr& header = messages_[i].msg_hdr;
    header = {};
    header.msg_name = &sources_[i];
    header.msg_namelen = sizeof(sources_[i]);
    header.msg_iov = &parts_[i];
    header.msg_iovlen = 1;
    header.msg_control = controls_[i].data();
    header.msg_controllen = kControlSize;
    messages_[i].msg_len = 0;
  }
  // MSG_TRUNC: a cut datagram reports its full length.
  const int got = recvmmsg(fd, messages_.data(), kCapacity, MSG_DONTWAIT | MSG_TRUNC, nullptr);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

uint32_t DatagramBatch::Mark(size_t i) const {
  msghdr header = messages_[i].msg_hdr;
  for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr;
       control = CMSG_NXTHDR(&header, control)) {
    if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SO_MARK &&
        control->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
      uint32_t mark;
      std::memcpy(&mark, CMSG_DATA(control), sizeof(mark));
      return mark;
    }
  }
  return 0;
}

}  // namespace korva::dns
