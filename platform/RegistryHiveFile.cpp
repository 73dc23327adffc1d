#include "platform/RegistryHiveFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/AtomicFile.h"
#include "platform/BoundedFlock.h"
#include "platform/LastError.h"
#include "platform/RegistryHiveFormat.h"
#include "platform/ScopedFd.h"

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whole file into `bytes`; the errno of the failure otherwise.
int ReadWholeFile(const std::string& path, std::string* bytes) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  bytes->clear();
  char buffer[16384];
  while (true) {
    ssize_t n = read(fd.get(), buffer, sizeof(buffer));
    if (n > 0) {
      bytes->append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

// The lock file, opened (made when missing) and locked exclusively; not
// valid, with `status` set, on failure (ERROR_TIMEOUT when another holder
// kept it past the bound). Closing it lets the lock go. Only a regular file
// is locked: a FIFO in its place does not hold the opener.
ScopedFd LockExclusive(const std::string& path, mode_t mode, uint32_t* status) {
  ScopedFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode));
  if (!fd.valid()) {
    *status = errno == ELOOP ? ERROR_ACCESS_DENIED : WinErrorFromErrno(errno);
    return fd;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *status = ERROR_ACCESS_DENIED;
    fd.Reset();
    return fd;
  }
  *status = LockExclusiveWithin(fd.get());
  if (*status != ERROR_SUCCESS) fd.Reset();
  return fd;
}

// A lock file a reader makes: writers of the hive make it so too.
constexpr mode_t kLockMode = 0644;

void StderrNotice(const std::string& path, const std::string& aside) {
  std::fprintf(stderr, "registry hive %s is unreadable: kept as %s, the hive starts empty\n",
               path.c_str(), aside.c_str());
}

std::atomic<RegistryHiveFile::BrokenNotice> g_notice{StderrNotice};

// "<path>.broken-<UTC time>", with "-<n>" when one of that second exists.
std::string AsidePath(const std::string& path) {
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path + ".broken-" + stamp;
  std::string aside = base;
  for (int n = 2; access(aside.c_str(), F_OK) == 0; ++n) aside = base + "-" + std::to_string(n);
  return aside;
}

}  // namespace

void RegistryHiveFile::SetBrokenNotice(BrokenNotice notice) {
  g_notice = notice != nullptr ? notice : StderrNotice;
}

void RegistryHiveFile::SetAsideIfBroken() const {
  RegistryKeyNode probe;
  // Another writer may have replaced it meanwhile.
  if (ReadTree(tree_path_, &probe) != ERROR_BADDB) return;
  const std::string aside = AsidePath(tree_path_);
  if (rename(tree_path_.c_str(), aside.c_str()) != 0) return;
  g_notice.load()(tree_path_, aside);
}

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
  if (status == ERROR_BADDB && broken_ == Broken::kSetAside) {
    uint32_t locked = ERROR_SUCCESS;
    ScopedFd lock = LockExclusive(lock_path_, kLockMode, &locked);
    if (lock.valid()) SetAsideIfBroken();
  }
  return status;
}

uint32_t RegistryHiveFile::ReadLocked(const std::u16string& empty_name,
                                      RegistryKeyNode* tree) const {
  uint32_t status = ReadTree(tree_path_, tree);
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
    *tree = RegistryKeyNode(empty_name);
    return ERROR_SUCCESS;
  }
  if (status == ERROR_BADDB && broken_ == Broken::kSetAside) SetAsideIfBroken();
  return status;
}

uint32_t RegistryHiveFile::Update(const std::u16string& empty_name, mode_t mode,
                                  const Change& change) const {
  uint32_t status = ERROR_SUCCESS;
  ScopedFd lock = LockExclusive(lock_path_, mode, &status);
  if (!lock.valid()) return status;
  RegistryKeyNode tree;
  bool changed = false;
  status = ReadLocked(empty_name, &tree);
  if (status == ERROR_SUCCESS) status = change(tree, changed);
  if (status == ERROR_SUCCESS && changed &&
      !AtomicFile::Replace(tree_path_, RegistryHiveFormat::Serialize(tree), mode)) {
    status = GetLastError();
  }
  return status;
}

uint32_t RegistryHiveFile::Remove() const {
  uint32_t status = ERROR_SUCCESS;
  ScopedFd lock = LockExclusive(lock_path_, 0600, &status);
  if (!lock.valid()) return status;
  if (unlink(tree_path_.c_str()) != 0 && errno != ENOENT) return WinErrorFromErrno(errno);
  if (unlink(lock_path_.c_str()) != 0) return WinErrorFromErrno(errno);
  return ERROR_SUCCESS;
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
