// FileUtils: owners, privileges and access lists.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/StringOperation.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/AccessControlList.h"
#include "platform/LastError.h"
#include "platform/Privilege.h"
#include "platform/ProgramGroup.h"
#include "platform/ScopedFd.h"

namespace {

// What LookupAccountSid says for a SID no account has.
constexpr uint32_t kErrorNoneMapped = 1332;
// What Windows says for a name it cannot resolve (a link in the way).
constexpr uint32_t kErrorCantResolveFilename = 1921;

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

std::string Utf8(const std::u16string& text) { return StringOperation::WStringToUtf8(text); }

// Opens a file for reading its owner, as Windows opens it for reading: a
// folder is refused. -1 with the last error set.
int OpenForOwner(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    SetLastError(S_ISDIR(info.st_mode) ? ERROR_ACCESS_DENIED : WinErrorFromErrno(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the path itself, a final symbolic link not followed, to change its
// owner or access lists through the descriptor. -1 with the last error set.
int OpenObject(const std::string& path) {
  int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) SetLastErrorFromErrno(errno);
  return fd;
}

bool IsLink(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISLNK(info.st_mode);
}

bool IsFolder(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// Sets the owner of the opened object; false with the last error set.
bool ChownOpened(int fd, uid_t uid) {
  if (fchownat(fd, "", uid, static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// ForceChangeFileOwner on an opened object.
bool ForceOwner(int fd, const std::string& path, const AccountSid& owner) {
  if (!FileUtils::TakeSecurityPriv(u"SeTakeOwnershipPrivilege")) {
    KLOG_WARN("ForceChangeFileOwner: enable SeTakeOwnershipPrivilege failed");
    return false;
  }
  if (!FileUtils::TakeSecurityPriv(u"SeRestorePrivilege")) {
    KLOG_WARN("ForceChangeFileOwner: enable SeRestorePrivilege failed");
    return false;
  }
  if (!ChownOpened(fd, owner.uid)) {
    KLOG_WARN("ForceChangeFileOwner: SetNamedSecurityInfoW failed, error: %lu",
              AsUlong(GetLastError()));
    return false;
  }
  KLOG_INFO("ForceChangeFileOwner: successfully changed owner for %s", path.c_str());
  return true;
}

std::optional<uid_t> AccountByName(const std::string& name) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->pw_uid;
}

// Adds the program group's entry to one list of the opened object, with
// the log lines of ChangePermissionWithAllUsersFullACL.
bool GrantUsersGroup(int fd, AccessControlList::Kind kind, const std::string& path) {
  std::unique_ptr<AccessControlList> list = AccessControlList::Read(fd, kind);
  if (!list) {
    KLOG_ERROR("Change users ACL failed,GetSecurityInfo(%s) failed:%ld", path.c_str(),
               static_cast<long>(GetLastError()));
    return false;
  }
  if (!list->GrantGroup(ProgramGroup::Id())) {
    KLOG_ERROR("Change users ACL failed,SetEntriesInAclW (%s) failed:%ld", path.c_str(),
               static_cast<long>(GetLastError()));
    return false;
  }
  if (!list->Write(fd)) {
    KLOG_ERROR("Change users ACL failed,SetSecurityInfo (%s) failed:%ld", path.c_str(),
               static_cast<long>(GetLastError()));
    return false;
  }
  return true;
}

}  // namespace

bool FileUtils::IsSymbolicLinkPath(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    SetLastErrorFromErrno(errno);
    KLOG_WARN("FileUtils::IsSymbolicLinkPath %s is an invalid path", path.c_str());
    return false;
  }
  return S_ISLNK(info.st_mode);
}

uint32_t FileUtils::GetFileOwner(const std::string& path, std::string& sid) {
  ScopedFd fd(OpenForOwner(path));
  if (!fd.valid()) return GetLastError();
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return SetLastErrorFromErrno(errno);
  sid = AccountSid{info.st_uid}.ToString();
  return ERROR_SUCCESS;
}

std::string FileUtils::GetFileOwner(const std::string& path) {
  if (!CheckPathExists(path)) {
    KLOG_WARN("File not exists, file: %s", path.c_str());
    return std::string();
  }
  ScopedFd fd(OpenForOwner(path));
  if (!fd.valid()) {
    KLOG_WARN("Create file handle failed, errorCode: %lu", AsUlong(GetLastError()));
    return std::string();
  }
  return GetFileOwnerFromHandle(fd.get());
}

std::string FileUtils::GetFileOwnerFromHandle(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    KLOG_WARN("GetSecurityInfo error, errorCode: %lu", AsUlong(SetLastErrorFromErrno(errno)));
    return std::string();
  }
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  const int err = getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr) {
    const uint32_t code = err != 0 ? WinErrorFromErrno(err) : kErrorNoneMapped;
    SetLastError(code);
    KLOG_WARN("Get file owner failed, errorCode: %lu", AsUlong(code));
    return std::string();
  }
  return found->pw_name;
}

bool FileUtils::ChangeFileOwner(const std::string& path, const std::string& owner) {
  if (!CheckPathExists(path)) return false;
  // The link test and the change are made on one descriptor of the path
  // itself, so the path cannot be swapped for a link in between.
  ScopedFd fd(OpenObject(path));
  const uint32_t open_error = fd.valid() ? ERROR_SUCCESS : GetLastError();
  if (fd.valid() && IsLink(fd.get())) {
    KLOG_ERROR("ChangeFileOwner filepath(%s) is SymbolicLinkPath, not change file owner",
               path.c_str());
    return false;
  }
  std::optional<uid_t> uid = AccountByName(owner);
  if (!uid) {
    KLOG_WARN("Get owner sid failed, owner: %s", owner.c_str());
    return false;
  }
  if (!TakeSecurityPriv(u"SeRestorePrivilege")) KLOG_WARN("Add SE_RESTORE_NAME failed");
  if (!fd.valid() || !ChownOpened(fd.get(), *uid)) {
    KLOG_WARN("Change file owner failed, file: %s, owner: %s, errorCode: %lu", path.c_str(),
              owner.c_str(), AsUlong(fd.valid() ? GetLastError() : open_error));
    return false;
  }
  KLOG_INFO("Change file owner success, file: %s, owner: %s.", path.c_str(), owner.c_str());
  return true;
}

bool FileUtils::ChangeFileGroup(const std::string& path, const std::string& /*group*/) {
  if (IsSymbolicLinkPath(path)) {
    KLOG_ERROR("ChangeFileGroup filepath(%s) is SymbolicLinkPath, not change file owner",
               path.c_str());
    return false;
  }
  return true;
}

bool FileUtils::TakeSecurityPriv(const std::u16string& name) {
  switch (Privilege::Enable(Utf8(name))) {
    case Privilege::Result::kEnabled:
      return true;
    case Privilege::Result::kReadFailed:
      KLOG_ERROR("Open current process failed");
      return false;
    case Privilege::Result::kUnknownName:
      KLOG_ERROR("Preset privilege failed");
      return false;
    case Privilege::Result::kAdjustFailed:
      KLOG_ERROR("Change current process privilege failed");
      return false;
  }
  return false;
}

bool FileUtils::ForceChangeFileOwner(const std::u16string& path, const AccountSid& owner) {
  const std::string path_text = Utf8(path);
  ScopedFd fd(OpenObject(path_text));
  if (!fd.valid()) {
    KLOG_WARN("ForceChangeFileOwner: SetNamedSecurityInfoW failed, error: %lu",
              AsUlong(GetLastError()));
    return false;
  }
  return ForceOwner(fd.get(), path_text, owner);
}

bool FileUtils::GrantSystemAccessWithOwnership(const std::u16string& path) {
  const std::string path_text = Utf8(path);
  ScopedFd fd(OpenObject(path_text));
  std::unique_ptr<AccessControlList> list;
  if (fd.valid() && IsLink(fd.get())) {
    SetLastError(kErrorCantResolveFilename);  // a link has no access list
  } else if (fd.valid()) {
    list = AccessControlList::Read(fd.get(), AccessControlList::Kind::kAccess);
    const uint32_t code = GetLastError();
    if (!list && (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_HANDLE)) {
      KLOG_ERROR("[GrantSystemAccessWithOwnership]: GetNamedSecurityInfo denied, attempting to "
                 "take ownership");
      if (ForceOwner(fd.get(), path_text, AccountSid::LocalSystem())) {
        list = AccessControlList::Read(fd.get(), AccessControlList::Kind::kAccess);
      } else {
        SetLastError(code);
      }
    }
  }
  if (!list) {
    KLOG_ERROR("[GrantSystemAccessWithOwnership]: GetNamedSecurityInfo failed, error: %lu",
               AsUlong(GetLastError()));
    return false;
  }
  if (!list->GrantUser(AccountSid::LocalSystem().uid)) {
    KLOG_ERROR("[GrantSystemAccessWithOwnership]: SetEntriesInAclW failed, error: %lu",
               AsUlong(GetLastError()));
    return false;
  }
  if (!list->Write(fd.get())) {
    KLOG_ERROR("[GrantSystemAccessWithOwnership]: SetNamedSecurityInfoW (DACL) failed, error: %lu",
               AsUlong(GetLastError()));
    return false;
  }
  KLOG_INFO("[GrantSystemAccessWithOwnership]: successfully added SYSTEM permission for %s",
            path_text.c_str());
  return true;
}

bool FileUtils::ChangePermissionWithAllUsersFullACL(const std::u16string& path) {
  const std::string path_text = Utf8(path);
  ScopedFd fd(OpenObject(path_text));
  if (fd.valid() && IsLink(fd.get())) SetLastError(kErrorCantResolveFilename);
  if (!fd.valid() || IsLink(fd.get())) {
    KLOG_ERROR("Change users ACL failed,create file(%s) failed:%ld", path_text.c_str(),
               static_cast<long>(GetLastError()));
    return false;
  }
  bool ok = GrantUsersGroup(fd.get(), AccessControlList::Kind::kAccess, path_text);
  // What is created below a folder inherits its default list.
  if (ok && IsFolder(fd.get())) {
    ok = GrantUsersGroup(fd.get(), AccessControlList::Kind::kDefault, path_text);
  }
  KLOG_INFO("ChangePermissionWithAllUsersFullACL finish:%s res:%d", path_text.c_str(),
            ok ? 1 : 0);
  return ok;
}
