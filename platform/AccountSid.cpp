#include "platform/AccountSid.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr const char* kLocalSystem = "S-1-5-18";
constexpr const char* kUnixUserPrefix = "S-1-22-1-";

}  // namespace

std::optional<AccountSid> AccountSid::FromString(const std::string& text) {
  if (text == kLocalSystem) return LocalSystem();
  const std::string prefix = kUnixUserPrefix;
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string digits = text.substr(prefix.size());
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  const unsigned long long uid = std::strtoull(digits.c_str(), nullptr, 10);
  // Root has the LocalSystem text only; (uid_t)-1 is no account.
  if (uid == 0 || uid >= UINT32_MAX) return std::nullopt;
  return AccountSid{static_cast<uid_t>(uid)};
}

std::string AccountSid::ToString() const {
  if (IsLocalSystem()) return kLocalSystem;
  return kUnixUserPrefix + std::to_string(uid);
}
