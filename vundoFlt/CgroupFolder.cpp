#include "vundoFlt/CgroupFolder.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

ScopedFd OpenCgroup2Folder(const std::string& path, std::string* error) {
  ScopedFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct statfs fs;
  if (!folder.valid() || fstatfs(folder.get(), &fs) != 0 || fs.f_type != CGROUP2_SUPER_MAGIC) {
    *error = "not a cgroup v2 folder: " + path;
    return ScopedFd();
  }
  return folder;
}
