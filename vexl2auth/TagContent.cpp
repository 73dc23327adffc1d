#include "vexl2auth/TagContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/RuntimeFolders.h"
#include "platform/ScopedFd.h"

namespace TagContent {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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
  Bytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return kDefault;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace TagContent
