#include "vexl2auth/TagContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/StringOperation.h"
#include "platform/RuntimeFolders.h"
#include "platform/ScopedFd.h"

namespace TagContent {

std::string Path() { return RuntimeFolders::StateDir() + "/vexl2auth/tag_content"; }

Bytes Read() {
  ScopedFd fd(open(Path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return kDefault;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return kDefault;
  }
  char text[10] = {};
  const ssize_t length = read(fd.get(), text, sizeof(text));
  const bool newline = length == 9 && text[8] == '\n';
  if (length != 8 && !newline) return kDefault;
  const auto parsed = StringOperation::HexToBytes(std::string(text, 8));
  if (!parsed) return kDefault;
  Bytes bytes{};
  std::copy(parsed->begin(), parsed->end(), bytes.begin());
  return bytes;
}

}  // namespace TagContent
