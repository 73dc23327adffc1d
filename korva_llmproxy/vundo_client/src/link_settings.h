// One link's MTU and its offload features, read and set through the
// kernel's interface ioctls (SIOCGIFMTU/SIOCSIFMTU, SIOCETHTOOL) and, for
// the IPv6 MTU, /proc/sys/net/ipv6/conf/<link>/mtu. Each call returns its
// value or the error text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace korva::vundo_client::nic {

using MtuResult = std::variant<uint32_t, std::string>;
using FeatureResult = std::variant<bool, std::string>;

// The IP MTU of `link` for `family` (2 or 23).
MtuResult read_mtu(const std::string& link, uint16_t family);
// Sets it; an empty text on success.
std::string write_mtu(const std::string& link, uint16_t family, uint32_t mtu);

// Whether the offload feature `feature` ("tx-tcp-segmentation") is active.
FeatureResult read_feature(const std::string& link, const std::string& feature);
// Asks for it on or off; an empty text when the kernel took the request.
std::string write_feature(const std::string& link, const std::string& feature, bool enable);

}  // namespace korva::vundo_client::nic
