#include "framework/KorvaAddressIDParser.h"

#include <utility>
#include <vector>

namespace korva {

KorvaAddressIDParser::KorvaAddressIDParser(std::string own_process_id)
    : own_process_id_(std::move(own_process_id)) {}

bool KorvaAddressIDParser::Parse(const std::string& address) {
  local_ = false;
  process_only_ = false;
  process_id_.clear();
  module_id_.clear();
  module_key_.clear();

  // Empty parts count: "3." has two parts, the empty address none.
  const std::vector<std::string> parts = Split(address, ".");
  if (parts.size() == 1) {
    module_id_ = parts[0];
  } else if (parts.size() >= 2) {
    process_id_ = parts[0];
    module_id_ = parts[1];
  }

  // A bare module id belongs to the master; in another process a one-part
  // address is local only when it equals the process's own id.
  if (process_id_.empty() && own_process_id_.empty()) {
    local_ = true;
  } else {
    local_ = !parts.empty() && parts[0] == own_process_id_;
  }
  process_only_ = module_id_.empty() && parts.size() >= 2;

  if (!process_id_.empty() || module_id_.empty()) {
    module_key_ = process_id_ + "." + module_id_;
  } else {
    module_key_ = module_id_;
  }
  return true;
}

}  // namespace korva
