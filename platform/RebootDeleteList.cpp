#include "platform/RebootDeleteList.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/LastError.h"

namespace {

bool HasControlCharacter(const std::string& text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string RebootDeleteList::LineFor(const std::string& absolute_path) {
  std::string quoted;
  for (char c : absolute_path) {
    switch (c) {
      case '%':
        quoted += "%%";  // specifier
        break;
      case '*': case '?': case '[': case ']': case '{': case '}':
        quoted += "\\\\";  // glob escape, itself C-escaped
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\\\\\";  // a literal backslash through both layers
        break;
      case '"':
        quoted += "\\\"";
        break;
      default:
        quoted += c;
    }
  }
  return "r \"" + quoted + "\"\n";
}

bool RebootDeleteList::Add(const std::string& conf_path, const std::string& path) {
  if (path.empty() || HasControlCharacter(path)) {
    SetLastError(path.empty() ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
    return false;
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) {
    SetLastErrorFromErrno(ec.value());
    return false;
  }
  std::filesystem::create_directories(std::filesystem::path(conf_path).parent_path(), ec);
  const int fd =
      open(conf_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // One line at a time from every process that schedules removals.
  flock(fd, LOCK_EX);
  const bool ok = WriteAll(fd, LineFor(absolute.lexically_normal().string()));
  const int err = errno;
  close(fd);
  if (!ok) SetLastErrorFromErrno(err);
  return ok;
}
