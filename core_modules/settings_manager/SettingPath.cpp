#include "settings_manager/SettingPath.h"

#include "base/StringJoin.h"
#include "base/StringOperation.h"

namespace korva {

namespace {

constexpr char kOwnerSeparator[] = "::";
constexpr char kKeySeparator[] = ".";

}  // namespace

bool SettingPath::Parse(const std::string& text) {
  owner_.clear();
  keys_.clear();
  StringOperation strings;
  const std::vector<std::string> pieces = strings.Split(text, kOwnerSeparator);
  if (pieces.empty() || pieces.size() > 2) return false;
  const std::string& owner = pieces.size() == 2 ? pieces[0] : requester_;
  std::vector<std::string> keys = strings.Split(pieces.back(), kKeySeparator);
  if (keys.empty() || !IsSafeOwner(owner)) return false;
  owner_ = owner;
  keys_ = std::move(keys);
  return true;
}

std::string SettingPath::GetSettingId() const {
  if (owner_.empty() || keys_.empty()) return "";
  return owner_ + kOwnerSeparator + Join(keys_, kKeySeparator);
}

std::vector<std::string> SettingPath::EnclosingIds(const std::string& setting_id) {
  std::vector<std::string> ids;
  std::string current = setting_id;
  while (!current.empty()) {
    ids.push_back(current);
    const size_t dot = current.rfind('.');
    if (dot == std::string::npos || dot == 0) break;
    current.resize(dot);
  }
  return ids;
}

bool SettingPath::IsSafeOwner(const std::string& owner) {
  if (owner == "." || owner == "..") return false;
  for (const char c : owner) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace korva
