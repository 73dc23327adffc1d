#include "link_settings.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/LastError.h"
#include "platform/ScopedFd.h"

namespace korva::vundo_client::nic {
namespace {

constexpr uint16_t kFamilyIpv4 = 2;

bool valid_name(const std::string& link) {
  return !link.empty() && link.size() < IFNAMSIZ && link.find('/') == std::string::npos;
}

// An interface ioctl on `link`; `ifr` carries its argument and result. The
// errno of a failure, else 0. (A feature request answers a positive value
// when the device cannot take all of it; the read-back tells.)
int link_ioctl(const std::string& link, unsigned long request, ifreq* ifr) {
  if (!valid_name(link)) return ENODEV;
  ScopedFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return errno;
  std::memcpy(ifr->ifr_name, link.c_str(), link.size() + 1);
  return ioctl(socket.get(), request, ifr) >= 0 ? 0 : errno;
}

int ethtool(const std::string& link, void* command) {
  ifreq ifr{};
  ifr.ifr_data = static_cast<char*>(command);
  return link_ioctl(link, SIOCETHTOOL, &ifr);
}

std::string failed(const std::string& call, const std::string& link, int err) {
  return call + " failed for '" + link + "': " + ErrnoText(err);
}

// The link's IPv6 MTU file. Only a name without '/' that names an existing
// link makes a path, so the name cannot lead elsewhere.
std::string ipv6_mtu_file(const std::string& link) {
  if (!valid_name(link) || if_nametoindex(link.c_str()) == 0) return {};
  return "/proc/sys/net/ipv6/conf/" + link + "/mtu";
}

// Where a feature's bit is, and how many 32-bit blocks hold all of them
// (the kernel takes a set request only for all blocks).
struct FeatureBit {
  uint32_t index;
  uint32_t blocks;
};

// The bit of `feature` among the link's offload features.
std::variant<FeatureBit, std::string> feature_bit(const std::string& link,
                                                  const std::string& feature) {
  // The answer's one count follows the header.
  alignas(ethtool_sset_info) uint8_t sets[sizeof(ethtool_sset_info) + sizeof(uint32_t)] = {};
  auto* info = reinterpret_cast<ethtool_sset_info*>(sets);
  info->cmd = ETHTOOL_GSSET_INFO;
  info->sset_mask = 1ULL << ETH_SS_FEATURES;
  if (int err = ethtool(link, info)) return failed("SIOCETHTOOL ETHTOOL_GSSET_INFO", link, err);
  const uint32_t count = info->sset_mask ? info->data[0] : 0;
  std::vector<uint8_t> buffer(sizeof(ethtool_gstrings) + size_t{count} * ETH_GSTRING_LEN);
  auto* strings = reinterpret_cast<ethtool_gstrings*>(buffer.data());
  strings->cmd = ETHTOOL_GSTRINGS;
  strings->string_set = ETH_SS_FEATURES;
  strings->len = count;
  if (int err = ethtool(link, strings)) return failed("SIOCETHTOOL ETHTOOL_GSTRINGS", link, err);
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = reinterpret_cast<const char*>(strings->data) + size_t{i} * ETH_GSTRING_LEN;
    if (feature == std::string(name, strnlen(name, ETH_GSTRING_LEN))) {
      return FeatureBit{i, (count + 31) / 32};
    }
  }
  return "no feature " + feature + " on '" + link + "'";
}

}  // namespace

MtuResult read_mtu(const std::string& link, uint16_t family) {
  if (family != kFamilyIpv4) {
    const std::string file = ipv6_mtu_file(link);
    if (file.empty()) return failed("if_nametoindex", link, ENODEV);
    std::ifstream in(file);
    uint32_t mtu = 0;
    if (!(in >> mtu)) return "read " + file + " failed";
    return mtu;
  }
  ifreq ifr{};
  if (int err = link_ioctl(link, SIOCGIFMTU, &ifr)) return failed("SIOCGIFMTU", link, err);
  return static_cast<uint32_t>(ifr.ifr_mtu);
}

std::string write_mtu(const std::string& link, uint16_t family, uint32_t mtu) {
  if (family != kFamilyIpv4) {
    const std::string file = ipv6_mtu_file(link);
    if (file.empty()) return failed("if_nametoindex", link, ENODEV);
    std::ofstream out(file);
    out << mtu << '\n';
    out.close();
    if (!out) return "write " + file + " failed";
    return {};
  }
  ifreq ifr{};
  ifr.ifr_mtu = static_cast<int>(mtu);
  if (int err = link_ioctl(link, SIOCSIFMTU, &ifr)) return failed("SIOCSIFMTU", link, err);
  return {};
}

FeatureResult read_feature(const std::string& link, const std::string& feature) {
  const auto found = feature_bit(link, feature);
  if (const std::string* error = std::get_if<std::string>(&found)) return *error;
  const auto [bit, blocks] = std::get<FeatureBit>(found);
  std::vector<uint8_t> buffer(sizeof(ethtool_gfeatures) +
                              blocks * sizeof(ethtool_get_features_block));
  auto* features = reinterpret_cast<ethtool_gfeatures*>(buffer.data());
  features->cmd = ETHTOOL_GFEATURES;
  features->size = blocks;
  if (int err = ethtool(link, features)) return failed("SIOCETHTOOL ETHTOOL_GFEATURES", link, err);
  return (features->features[bit / 32].active & (1u << (bit % 32))) != 0;
}

std::string write_feature(const std::string& link, const std::string& feature, bool enable) {
  const auto found = feature_bit(link, feature);
  if (const std::string* error = std::get_if<std::string>(&found)) return *error;
  const auto [bit, blocks] = std::get<FeatureBit>(found);
  std::vector<uint8_t> buffer(sizeof(ethtool_sfeatures) +
                              blocks * sizeof(ethtool_set_features_block));
  auto* features = reinterpret_cast<ethtool_sfeatures*>(buffer.data());
  features->cmd = ETHTOOL_SFEATURES;
  features->size = blocks;
  features->features[bit / 32].valid = 1u << (bit % 32);
  features->features[bit / 32].requested = enable ? 1u << (bit % 32) : 0;
  if (int err = ethtool(link, features)) return failed("SIOCETHTOOL ETHTOOL_SFEATURES", link, err);
  return {};
}

}  // namespace korva::vundo_client::nic
