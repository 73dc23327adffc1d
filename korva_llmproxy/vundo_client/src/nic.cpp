#include "nic.h"

#include "link_settings.h"
#include "link_table.h"

namespace korva::vundo_client::nic {
namespace {

constexpr uint16_t kFamilyIpv4 = 2;

const char* bool_text(bool value) { return value ? "true" : "false"; }

std::string lso_feature(uint16_t family) {
  return family == kFamilyIpv4 ? "tx-tcp-segmentation" : "tx-tcp6-segmentation";
}

// The named links, in order; links without a name are left out.
NicResult<std::vector<Link>> named_links() {
  auto listed = list_links();
  if (auto* error = std::get_if<std::string>(&listed)) return NicError{*error};
  std::vector<Link> links;
  for (Link& link : std::get<std::vector<Link>>(listed)) {
    if (!link.name.empty()) links.push_back(std::move(link));
  }
  return links;
}

NicResult<NicSettingsResult> apply(const std::string& name, bool lso, uint32_t mtu) {
  NicSettingsResult result{name, mtu, 0, lso, false};
  auto mtu_before = set_nic_mtu(name, kFamilyIpv4, mtu);
  if (auto* error = std::get_if<NicError>(&mtu_before)) return *error;
  result.mtu_before = std::get<uint32_t>(mtu_before);
  auto lso_before = set_nic_lso(name, kFamilyIpv4, lso);
  if (auto* error = std::get_if<NicError>(&lso_before)) return *error;
  result.lso_before = std::get<bool>(lso_before);
  return result;
}

}  // namespace

NicResult<NicSettingsResult> apply_active_nic_settings(bool lso, uint32_t mtu) {
  auto active = active_nic();
  if (auto* error = std::get_if<NicError>(&active)) return *error;
  return apply(std::get<std::string>(active), lso, mtu);
}

NicResult<std::vector<NicSettingsResult>> apply_nic_settings(bool lso, uint32_t mtu) {
  auto names = all_nics();
  if (auto* error = std::get_if<NicError>(&names)) return *error;
  const auto& all = std::get<std::vector<std::string>>(names);
  std::vector<NicSettingsResult> results;
  std::vector<std::string> failures;
  for (const std::string& name : all) {
    auto applied = apply(name, lso, mtu);
    if (auto* error = std::get_if<NicError>(&applied)) {
      failures.push_back(name + ": " + error->text);
    } else {
      results.push_back(std::get<NicSettingsResult>(applied));
    }
  }
  if (failures.empty()) return results;
  std::string joined;
  for (const std::string& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
  return NicError{"failed to apply settings to " + std::to_string(failures.size()) + " of " +
                  std::to_string(all.size()) + " NIC(s): " + joined};
}

NicResult<std::string> active_nic() {
  auto listed = named_links();
  if (auto* error = std::get_if<NicError>(&listed)) return *error;
  const auto& links = std::get<std::vector<Link>>(listed);
  for (const Link& link : links) {
    if (link.up && link.has_gateway) return link.name;
  }
  for (const Link& link : links) {
    if (link.up) return link.name;
  }
  return NicError{"no active NIC found"};
}

NicResult<std::vector<std::string>> all_nics() {
  auto listed = named_links();
  if (auto* error = std::get_if<NicError>(&listed)) return *error;
  std::vector<std::string> names;
  for (const Link& link : std::get<std::vector<Link>>(listed)) names.push_back(link.name);
  if (names.empty()) return NicError{"no NICs found"};
  return names;
}

NicResult<uint32_t> set_nic_mtu(const std::string& name, uint16_t family, uint32_t mtu) {
  auto before = read_mtu(name, family);
  if (auto* error = std::get_if<std::string>(&before)) return NicError{*error};
  const std::string written = write_mtu(name, family, mtu);
  if (!written.empty()) return NicError{written};
  auto now = read_mtu(name, family);
  if (auto* error = std::get_if<std::string>(&now)) return NicError{*error};
  if (std::get<uint32_t>(now) != mtu) {
    return NicError{"Failed to change MTU to " + std::to_string(mtu) + ", current MTU is " +
                    std::to_string(std::get<uint32_t>(now))};
  }
  return std::get<uint32_t>(before);
}

NicResult<bool> set_nic_lso(const std::string& name, uint16_t family, bool enable) {
  const std::string feature = lso_feature(family);
  auto before = read_feature(name, feature);
  if (auto* error = std::get_if<std::string>(&before)) return NicError{*error};
  const std::string written = write_feature(name, feature, enable);
  if (!written.empty()) return NicError{written};
  auto now = read_feature(name, feature);
  if (auto* error = std::get_if<std::string>(&now)) return NicError{*error};
  if (std::get<bool>(now) != enable) {
    return NicError{std::string("Failed to change LSO to ") + bool_text(enable) +
                    ", current LSO is " + bool_text(std::get<bool>(now))};
  }
  return std::get<bool>(before);
}

}  // namespace korva::vundo_client::nic
