#include "framework/ClientAdmission.h"

#include <pwd.h>

#include <vector>

namespace korva {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string ClientAdmission::UserName(uint32_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::string();
  }
  return found->pw_name;
}

bool ClientAdmission::MayUse(const std::string& client_id, const IpcPeer& peer,
                             uint32_t own_uid) {
  if (!peer.uid) return false;
  if (StartsWith(client_id, kLauncherPrefix)) return true;
  if (*peer.uid == 0) return true;
  if (StartsWith(client_id, kUiPrefix)) {
    const std::string user = ClientAdmission::UserName(*peer.uid);
    const std::string own = kUiPrefix + user;
    // The user's name ends the id or is followed by "_".
    return !user.empty() && StartsWith(client_id, own) &&
           (client_id.size() == own.size() || client_id[own.size()] == '_');
  }
  return *peer.uid == own_uid;
}

}  // namespace korva
