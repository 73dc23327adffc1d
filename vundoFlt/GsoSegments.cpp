#include "vundoFlt/GsoSegments.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/ScopedFd.h"

namespace {

// One link request: the header, the link's index and room for one u32
// attribute.
struct LinkRequest {
  nlmsghdr header;
  ifinfomsg link;
  alignas(NLMSG_ALIGNTO) uint8_t attribute[RTA_SPACE(sizeof(uint32_t))];
};

LinkRequest Request(uint16_t type, uint16_t flags, int ifindex) {
  LinkRequest request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
  request.header.nlmsg_seq = 1;
  request.link.ifi_family = AF_UNSPEC;
  request.link.ifi_index = ifindex;
  return request;
}

// Sends `request` and hands the first answer to `answer`; false when
// nothing came back.
template <typename Answer>
bool Exchange(const LinkRequest& request, const Answer& answer) {
  ScopedFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid() || send(fd.get(), &request, request.header.nlmsg_len, 0) < 0) return false;
  alignas(nlmsghdr) uint8_t buffer[32768];
  const ssize_t got = recv(fd.get(), buffer, sizeof(buffer), 0);
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return false;
  const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
  if (!NLMSG_OK(header, static_cast<uint32_t>(got))) return false;
  return answer(header);
}

}  // namespace

std::optional<uint32_t> GsoSegments::Read(int ifindex) {
  std::optional<uint32_t> segments;
  Exchange(Request(RTM_GETLINK, 0, ifindex), [&](const nlmsghdr* header) {
    if (header->nlmsg_type != RTM_NEWLINK) return false;
    const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    int left = static_cast<int>(IFLA_PAYLOAD(header));
    for (const rtattr* a = IFLA_RTA(link); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
      if (a->rta_type == IFLA_GSO_MAX_SEGS && RTA_PAYLOAD(a) == sizeof(uint32_t)) {
        uint32_t value = 0;
        std::memcpy(&value, RTA_DATA(a), sizeof(value));
        segments = value;
      }
    }
    return true;
  });
  return segments;
}

bool GsoSegments::Write(int ifindex, uint32_t segments) {
  LinkRequest request = Request(RTM_NEWLINK, NLM_F_ACK, ifindex);
  auto* attribute = reinterpret_cast<rtattr*>(request.attribute);
  attribute->rta_type = IFLA_GSO_MAX_SEGS;
  attribute->rta_len = RTA_LENGTH(sizeof(uint32_t));
  std::memcpy(RTA_DATA(attribute), &segments, sizeof(segments));
  request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_SPACE(sizeof(uint32_t));
  const bool acknowledged = Exchange(request, [](const nlmsghdr* header) {
    return header->nlmsg_type == NLMSG_ERROR &&
           static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == 0;
  });
  return acknowledged && Read(ifindex) == segments;
}
