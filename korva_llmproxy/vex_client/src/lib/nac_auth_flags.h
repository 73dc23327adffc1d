// The three process-wide switches the server's notification stream sets:
// auditing, layer-2 frame tagging and layer-2 authorisation of tool calls.
// All three are on until the first notification. Each is read and written on
// its own with relaxed ordering: a reader may see one new and one old value.
#pragma once

namespace vex_client {

struct NacAuthFlags {
  bool is_audit;
  bool is_ether_tag;
  bool is_l2auth;
};

void set_nac_auth_flags(bool is_audit, bool is_ether_tag, bool is_l2auth);
NacAuthFlags get_nac_auth_flags();
bool is_audit();
bool is_ether_tag();
bool is_l2auth();

}  // namespace vex_client
