#include "platform/ProgramGroup.h"

#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<gid_t> GroupByName(const std::string& name) {
  if (name.empty()) return std::nullopt;
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->gr_gid;
}

}  // namespace

gid_t ProgramGroup::Id() {
  const char* setting = std::getenv(kSettingName);
  const std::string name = setting != nullptr && *setting != '\0' ? setting : kDefaultName;
  return GroupByName(name).value_or(getegid());
}
