#include "platform/RegistryHiveFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/AtomicFile.h"
#include "platform/LastError.h"
#include "platform/RegistryHiveFormat.h"

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whole file into `bytes`; the errno of the failure otherwise.
int ReadWholeFile(const std::string& path, std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  bytes->clear();
  char buffer[16384];
  int err = 0;
  while (true) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      bytes->append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  close(fd);
  return err;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The lock file, opened (made when missing) and locked exclusively; -1 with
// `status` set on failure.
int LockExclusive(const std::string& path, mode_t mode, uint32_t* status) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    *status = WinErrorFromErrno(errno);
    return -1;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *status = WinErrorFromErrno(errno);
      close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

uint32_t RegistryHiveFile::ReadTree(const std::string& path, RegistryKeyNode* tree) {
  std::string bytes;
  if (int err = ReadWholeFile(path, &bytes); err != 0) return WinErrorFromErrno(err);
  return RegistryHiveFormat::Parse(bytes, tree) ? ERROR_SUCCESS : ERROR_BADDB;
}

uint32_t RegistryHiveFile::Read(const std::u16string& empty_name, RegistryKeyNode* tree) const {
  uint32_t status = ReadTree(tree_path_, tree);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
    *tree = RegistryKeyNode(empty_name);
    return ERROR_SUCCESS;
  }
  return status;
}

uint32_t RegistryHiveFile::Update(const std::u16string& empty_name, mode_t mode,
                                  const Change& change) const {
  uint32_t status = ERROR_SUCCESS;
  int fd = LockExclusive(lock_path_, mode, &status);
  if (fd < 0) return status;
  RegistryKeyNode tree;
  bool changed = false;
  status = Read(empty_name, &tree);
  if (status == ERROR_SUCCESS) status = change(tree, changed);
  if (status == ERROR_SUCCESS && changed &&
      !AtomicFile::Replace(tree_path_, RegistryHiveFormat::Serialize(tree), mode)) {
    status = GetLastError();
  }
  close(fd);  // lets the lock go
  return status;
}

uint32_t RegistryHiveFile::Remove() const {
  uint32_t status = ERROR_SUCCESS;
  int fd = LockExclusive(lock_path_, 0600, &status);
  if (fd < 0) return status;
  if (unlink(tree_path_.c_str()) != 0 && errno != ENOENT) {
    status = WinErrorFromErrno(errno);
  } else if (unlink(lock_path_.c_str()) != 0) {
    status = WinErrorFromErrno(errno);
  }
  close(fd);
  return status;
}

bool RegistryHiveFile::MayWriteIn(std::string folder) {
  struct stat st;
  while (stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT || folder == "/" || folder == ".") return false;
    folder = FolderOf(folder);
  }
  return S_ISDIR(st.st_mode) && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool RegistryHiveFile::MayWrite() const {
  if (!MayWriteIn(FolderOf(tree_path_)) || !MayWriteIn(FolderOf(lock_path_))) return false;
  return access(lock_path_.c_str(), F_OK) != 0 ||
         faccessat(AT_FDCWD, lock_path_.c_str(), W_OK, AT_EACCESS) == 0;
}

uint32_t RegistryHiveFile::CreateNew(const std::string& path, std::string_view bytes, mode_t mode) {
  const size_t slash = path.rfind('/');
  std::string temp = slash == std::string::npos
                         ? "." + path + ".XXXXXX"
                         : path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return WinErrorFromErrno(errno);
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // link, unlike rename, refuses an existing target.
  if (ok && link(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  unlink(temp.c_str());
  return ok ? ERROR_SUCCESS : WinErrorFromErrno(err);
}
