// Large-send offload and IP MTU of the active network adapter or of every
// adapter, set for frame tagging and read back to verify. An adapter is a
// network link, named by its interface name. Failures are texts the caller
// logs; nothing is retried or rolled back.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korva::vundo_client::nic {

struct NicSettingsResult {
  std::string name;
  uint32_t mtu = 0;
  uint32_t mtu_before = 0;
  bool lso = false;
  bool lso_before = false;
};

struct NicError {
  std::string text;
};

// A value or the error text.
template <typename T>
using NicResult = std::variant<T, NicError>;

NicResult<NicSettingsResult> apply_active_nic_settings(bool lso, uint32_t mtu);
// Every adapter is tried; one failure fails the whole with every failure
// named, while the adapters that took the settings keep them.
NicResult<std::vector<NicSettingsResult>> apply_nic_settings(bool lso, uint32_t mtu);

// The first adapter that is up with a default route through it, else the
// first that is up.
NicResult<std::string> active_nic();
// Every adapter, whatever its state or kind, in interface-index order.
NicResult<std::vector<std::string>> all_nics();

// Sets the MTU of `family` (2 IPv4, 23 IPv6) and verifies it; the MTU before.
NicResult<uint32_t> set_nic_mtu(const std::string& name, uint16_t family, uint32_t mtu);
// Switches TCP segmentation offload of `family` and verifies it; the state
// before.
NicResult<bool> set_nic_lso(const std::string& name, uint16_t family, bool enable);

}  // namespace korva::vundo_client::nic
