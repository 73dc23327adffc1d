// Steps shared by the stand-ins that serve AF_UNIX sockets in the run
// folder: socket addresses, private folders and sockets left behind.
#pragma once

#include <sys/un.h>

#include <string>

namespace local_socket_files {

// Fills `address` for `path`; false when the path is too long.
bool FillAddress(const std::string& path, sockaddr_un* address);
// True when `path` is a socket of ours that nobody serves: one left behind
// by a server that was killed.
bool IsDeadSocket(const std::string& path);
// True when `folder` is a real folder of ours that nobody else may enter.
bool FolderIsPrivate(const std::string& folder);
// Makes `folder` (0700) inside the run folder unless it exists; true when
// it is then private.
bool EnsurePrivateFolder(const std::string& folder);

}  // namespace local_socket_files
