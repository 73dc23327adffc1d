// Opening the cgroup v2 folder the kernel programs attach to.
#pragma once

#include <string>

#include "platform/ScopedFd.h"

// The open folder; invalid, with `*error` set, when `path` is not a
// cgroup v2 folder.
ScopedFd OpenCgroup2Folder(const std::string& path, std::string* error);
