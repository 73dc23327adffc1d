#include "vex_client/src/lib/nac_auth_flags.h"

#include <atomic>

namespace vex_client {
namespace {

std::atomic<bool> g_is_audit{true};
std::atomic<bool> g_is_ether_tag{true};
std::atomic<bool> g_is_l2auth{true};

}  // namespace

void set_nac_auth_flags(bool is_audit, bool is_ether_tag, bool is_l2auth) {
  g_is_audit.store(is_audit, std::memory_order_relaxed);
  g_is_ether_tag.store(is_ether_tag, std::memory_order_relaxed);
  g_is_l2auth.store(is_l2auth, std::memory_order_relaxed);
}

NacAuthFlags get_nac_auth_flags() { return {is_audit(), is_ether_tag(), is_l2auth()}; }

bool is_audit() { return g_is_audit.load(std::memory_order_relaxed); }
bool is_ether_tag() { return g_is_ether_tag.load(std::memory_order_relaxed); }
bool is_l2auth() { return g_is_l2auth.load(std::memory_order_relaxed); }

}  // namespace vex_client
