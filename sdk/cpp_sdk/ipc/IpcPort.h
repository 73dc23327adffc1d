// The IPC port file: the TCP port of 127.0.0.1 that the master's IPC server
// really listens on, so that the other processes find it and the server
// prefers it at its next start.
//
// <folder>/ipcportconf.ini holds one compact JSON object and nothing else:
//   {"ipcListenPort":58299}
//
// Each owner (IPC server or client) holds one IpcPort and reads and sets
// mPort directly: the server before LoadPort (its configured port) and
// before SavePort (the bound port), the client after LoadPort. No lock: one
// thread of the owner at a time.
#pragma once

#include <cstdint>
#include <string>

namespace korva {

class IpcPort {
 public:
  static constexpr int32_t kDefaultPort = 58299;

  IpcPort() = default;

  // Reads the file and takes its port when it is a number from 1 to 65535;
  // anything else (no file, no JSON, another kind, another range) leaves
  // mPort as it is. Creates the folder when it is missing.
  void LoadPort();
  // Replaces the file's content with mPort. A new file gets the mode "644"
  // when `worldReadable`, else the store's default "640".
  void SavePort(bool worldReadable);

  // The IPC configuration folder, without a trailing separator.
  std::string mFolder;
  int32_t mPort = kDefaultPort;
};

}  // namespace korva
