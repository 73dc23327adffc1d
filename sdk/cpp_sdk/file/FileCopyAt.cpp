#include "file/FileCopyAt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

constexpr size_t kCopyBlock = 1 << 20;
constexpr size_t kReadWriteBlock = 64 * 1024;
constexpr mode_t kNoSharedWrite = S_IWGRP | S_IWOTH;

int CopyByReadWrite(int src_fd, int dst_fd) {
  std::vector<char> buffer(kReadWriteBlock);
  char* block = buffer.data();
  for (;;) {
    const ssize_t n = read(src_fd, block, buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = write(dst_fd, block + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : ENOSPC;
      done += w;
    }
  }
}

}  // namespace

int OpenRegularFileAt(int src_dir, const std::string& src_name, bool follow_link) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = openat(src_dir, src_name.c_str(), flags);
  if (fd < 0) return -1;
  struct stat info;
  int err = 0;
  if (fstat(fd, &info) != 0) {
    err = errno;
  } else if (!S_ISREG(info.st_mode)) {
    err = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  }
  if (err == 0) return fd;
  close(fd);
  errno = err;
  return -1;
}

int CopyFileContent(int src_fd, int dst_fd) {
  struct stat info;
  if (fstat(src_fd, &info) != 0) return errno;
  if (lseek(src_fd, 0, SEEK_SET) < 0 || lseek(dst_fd, 0, SEEK_SET) < 0) return errno;
  int err = 0;
  for (;;) {
    const ssize_t n = copy_file_range(src_fd, nullptr, dst_fd, nullptr, kCopyBlock, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    // File systems without in-kernel copies take the plain road.
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
      err = CopyByReadWrite(src_fd, dst_fd);
    } else {
      err = errno;
    }
    break;
  }
  if (err != 0) return err;
  const off_t end = lseek(dst_fd, 0, SEEK_CUR);
  if (end < 0 || ftruncate(dst_fd, end) != 0) return errno;
  if (fchmod(dst_fd, info.st_mode & 07777 & ~kNoSharedWrite) != 0) return errno;
  return 0;
}

int CopyFileAt(int src_dir, const std::string& src_name, int dst_dir, const std::string& dst_name,
               bool follow_links) {
  const int src = OpenRegularFileAt(src_dir, src_name, follow_links);
  if (src < 0) return errno;
  const int dst = openat(dst_dir, dst_name.c_str(),
                         O_WRONLY | O_CREAT | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW), 0600);
  if (dst < 0) {
    const int err = errno;
    close(src);
    return err;
  }
  struct stat src_info;
  struct stat dst_info;
  int err = 0;
  if (fstat(src, &src_info) != 0 || fstat(dst, &dst_info) != 0) {
    err = errno;
  } else if (src_info.st_dev == dst_info.st_dev && src_info.st_ino == dst_info.st_ino) {
    err = EBUSY;
  } else {
    err = CopyFileContent(src, dst);
  }
  close(src);
  if (close(dst) != 0 && err == 0) err = errno;
  return err;
}
