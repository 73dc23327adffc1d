// Which peer may take which client id on the master's IPC server. The
// client key is readable by the whole program group, so the id a stream
// announces is checked against the user that owns the other end:
//
//   "cmd_launcher_..."     any user: the launcher only asks for the ui
//   "korva_ui_<user>..."   that user, or root
//   any other id           a product process: root, or the master's own
//                          user (a master run without root starts its
//                          processes as itself)
//
// A peer whose user could not be learnt is refused.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/IpcServer.h"

namespace korva {

class ClientAdmission {
 public:
  static constexpr char kUiPrefix[] = "korva_ui_";
  static constexpr char kLauncherPrefix[] = "cmd_launcher_";

  // `own_uid`: the master's effective user.
  static bool MayUse(const std::string& client_id, const IpcPeer& peer, uint32_t own_uid);
  // The name of account `uid`; empty when it has none.
  static std::string UserName(uint32_t uid);
};

}  // namespace korva
