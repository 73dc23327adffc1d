#include "platform/LastError.h"

#include <cerrno>
#include <cstring>

namespace {
// Initial-exec: every library that links this file, the modules loaded with
// dlopen among them, reads and writes its own copy without a call into the
// dynamic linker, and no dynamic TLS block is made for it. Four bytes of
// the static TLS that glibc keeps for such libraries.
__attribute__((tls_model("initial-exec"))) thread_local uint32_t t_last_error = ERROR_SUCCESS;
}  // namespace

uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EISDIR: return ERROR_DIRECTORY;
    case ETIMEDOUT: return WAIT_TIMEOUT;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_INVALID_FUNCTION;
  }
}

uint32_t GetLastError() { return t_last_error; }

void SetLastError(uint32_t code) { t_last_error = code; }

uint32_t SetLastErrorFromErrno(int err) {
  t_last_error = WinErrorFromErrno(err);
  return t_last_error;
}

std::string ErrnoText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof(buf));
}
