// The machine's network links as rtnetlink lists them (in interface-index
// order): name, whether the link is operationally up, and whether a
// default route leaves through it; and the IPv4 default routes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korva::vundo_client::nic {

struct Link {
  int index = 0;
  std::string name;
  bool up = false;
  bool has_gateway = false;
};

// The links, or the error text of the failed netlink request.
std::variant<std::vector<Link>, std::string> list_links();

// A unicast default route: its output link and preferred source address
// (network order, 0 when the route names none).
struct DefaultRoute {
  int link_index = 0;
  uint32_t preferred_source = 0;
};
// The IPv4 default routes in the kernel's order, or the error text.
std::variant<std::vector<DefaultRoute>, std::string> ipv4_default_routes();

}  // namespace korva::vundo_client::nic
