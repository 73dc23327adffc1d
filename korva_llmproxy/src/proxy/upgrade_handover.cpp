#include "proxy/upgrade_handover.h"

#include <atomic>

namespace korva::upgrade_handover {

namespace {

std::shared_ptr<const UpgradeHandler>& installed() {
  static std::shared_ptr<const UpgradeHandler> handler;
  return handler;
}

}  // namespace

void set_handler(UpgradeHandler handler) {
  std::atomic_store(&installed(),
                    handler ? std::make_shared<const UpgradeHandler>(std::move(handler)) : nullptr);
}

std::shared_ptr<const UpgradeHandler> handler() { return std::atomic_load(&installed()); }

}  // namespace korva::upgrade_handover
