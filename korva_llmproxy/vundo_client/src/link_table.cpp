#include "link_table.h"

#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "platform/LastError.h"
#include "platform/ScopedFd.h"

namespace korva::vundo_client::nic {
namespace {

// Sends a dump request of `type` for `family` and calls `each` with every
// answered message; the errno of a failure, else 0.
int dump(int type, unsigned char family, const std::function<void(const nlmsghdr&)>& each) {
  ScopedFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) return errno;
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = static_cast<uint16_t>(type);
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.rtgen_family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(socket.get(), &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) < 0) {
    return errno;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = recv(socket.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    size_t left = static_cast<size_t>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_type == NLMSG_DONE) return 0;
      if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        return error->error ? -error->error : 0;
      }
      each(*message);
    }
  }
}

void read_link(const nlmsghdr& message, std::vector<Link>* links) {
  if (message.nlmsg_type != RTM_NEWLINK) return;
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
  Link link;
  link.index = info->ifi_index;
  int left = static_cast<int>(IFLA_PAYLOAD(&message));
  for (auto* a = IFLA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (a->rta_type == IFLA_IFNAME) {
      link.name.assign(static_cast<const char*>(RTA_DATA(a)),
                       strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
    } else if (a->rta_type == IFLA_OPERSTATE && RTA_PAYLOAD(a) >= 1) {
      link.up = *static_cast<const uint8_t*>(RTA_DATA(a)) == IF_OPER_UP;
    }
  }
  links->push_back(std::move(link));
}

void read_default_route(const nlmsghdr& message, std::vector<DefaultRoute>* routes) {
  if (message.nlmsg_type != RTM_NEWROUTE) return;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
  if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
  DefaultRoute found;
  int left = static_cast<int>(RTM_PAYLOAD(&message));
  for (auto* a = RTM_RTA(route); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
      std::memcpy(&found.link_index, RTA_DATA(a), sizeof(int));
    } else if (a->rta_type == RTA_PREFSRC && RTA_PAYLOAD(a) == sizeof(uint32_t)) {
      std::memcpy(&found.preferred_source, RTA_DATA(a), sizeof(uint32_t));
    }
  }
  if (found.link_index != 0) routes->push_back(found);
}

std::variant<std::vector<DefaultRoute>, std::string> default_routes(unsigned char family) {
  std::vector<DefaultRoute> routes;
  if (int err = dump(RTM_GETROUTE, family,
                     [&](const nlmsghdr& m) { read_default_route(m, &routes); })) {
    return "RTM_GETROUTE failed: " + ErrnoText(err);
  }
  return routes;
}

}  // namespace

std::variant<std::vector<Link>, std::string> list_links() {
  std::vector<Link> links;
  if (int err = dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr& m) { read_link(m, &links); })) {
    return "RTM_GETLINK failed: " + ErrnoText(err);
  }
  auto routes = default_routes(AF_UNSPEC);
  if (auto* error = std::get_if<std::string>(&routes)) return *error;
  std::set<int> gateways;
  for (const DefaultRoute& route : std::get<std::vector<DefaultRoute>>(routes)) {
    gateways.insert(route.link_index);
  }
  for (Link& link : links) link.has_gateway = gateways.count(link.index) > 0;
  return links;
}

std::variant<std::vector<DefaultRoute>, std::string> ipv4_default_routes() {
  return default_routes(AF_INET);
}

}  // namespace korva::vundo_client::nic
