// The machine's network links as rtnetlink lists them (in interface-index
// order): name, whether the link is operationally up, and whether a
// default route leaves through it.
#pragma once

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

}  // namespace korva::vundo_client::nic
