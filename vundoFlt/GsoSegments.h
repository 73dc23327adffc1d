// A link's largest number of segments in one GSO packet (gso_max_segs),
// read and set through rtnetlink in the calling thread's network namespace.
//
// The tag interfaces run at 1: Linux segments a GSO packet after the tc
// egress hook, and a tag inserted at the MAC layer there makes that
// segmentation fail, so such a packet would be dropped. At 1, TCP builds
// single-segment packets (it builds GSO packets even with the GSO feature
// off, so switching features off is not enough).
#pragma once

#include <cstdint>
#include <optional>

class GsoSegments {
 public:
  // The value of the link with index `ifindex`; none when it cannot be read.
  static std::optional<uint32_t> Read(int ifindex);
  // Sets it and reads it back; false when the kernel refused or kept
  // another value.
  static bool Write(int ifindex, uint32_t segments);
};
