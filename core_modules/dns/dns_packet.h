// One DNS message as the DNS proxy moves it: the bytes and their count.
#pragma once

#include <cstdint>
#include <vector>

namespace korva::dns {

struct DnsPacket {
  std::vector<uint8_t> data;
  uint64_t length = 0;
};

}  // namespace korva::dns
