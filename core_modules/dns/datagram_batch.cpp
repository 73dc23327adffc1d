#include "datagram_batch.h"

#include <sys/uio.h>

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
    messages_[i].msg_len = 0;
  }
  // MSG_TRUNC: a cut datagram reports its full length.
  const int got = recvmmsg(fd, messages_.data(), kCapacity, MSG_DONTWAIT | MSG_TRUNC, nullptr);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

}  // namespace korva::dns
