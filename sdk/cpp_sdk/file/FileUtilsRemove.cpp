// FileUtils: removing files (forced removal included) and folder trees, and
// removal at the next boot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/ProcessUtils.h"
#include "file/DirectoryReader.h"
#include "file/FileUtils.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/RebootDeleteList.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

unsigned long LastErrorFrom(int err) { return SetLastErrorFromErrno(err); }

int RemoveTreeAt(int parent, const std::string& name, const std::string& path);

// Removes what the open folder holds: folders whole, links to folders as
// links, everything else with unlink. -1 at the first entry that stays.
int RemoveContents(DirectoryReader& dir, const std::string& path) {
  DirectoryEntry entry;
  while (dir.Next(entry)) {
    const std::string child = path + FileUtils::GetPathSeparator() + entry.name;
    if (entry.is_directory && !entry.is_link) {
      // A failure here shows when this folder cannot be removed.
      RemoveTreeAt(dir.fd(), entry.name, child);
      continue;
    }
    if (unlinkat(dir.fd(), entry.name.c_str(), 0) != 0) {
      KLOG_ERROR("[FileUtils::RemoveAll] failed, DeleteFileA fail. path is %s, error is %lu",
                 child.c_str(), LastErrorFrom(errno));
      return -1;
    }
  }
  return 0;
}

// Removes the folder `name` of `parent` (never through a link) with
// everything below it.
int RemoveTreeAt(int parent, const std::string& name, const std::string& path) {
  DirectoryReader dir(parent, name);
  if (!dir.ok()) {
    KLOG_ERROR("[FileUtils::RemoveAll] failed, FindFirstFileA fail. path is %s, error is %lu",
               (path + FileUtils::GetPathSeparator() + "*").c_str(), LastErrorFrom(dir.error()));
    return -1;
  }
  if (RemoveContents(dir, path) != 0) return -1;
  if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
    KLOG_ERROR(
        "[FileUtils::RemoveAll] failed, delete last directory fail. path is %s, error is %lu",
        path.c_str(), LastErrorFrom(errno));
    return -1;
  }
  return 0;
}

// Only a busy file (EBUSY, ETXTBSY) can be freed by ending the processes
// that use it. Linux removes a file that is open or running, so any other
// failure stays whatever is ended.
bool EndingProcessesCanHelp(const std::string& error) {
  return error == std::to_string(ERROR_SHARING_VIOLATION);
}

std::string TmpfilesConfFile() {
  const char* custom = getenv("KORVA_TMPFILES_CONF");
  return custom != nullptr && *custom != '\0' ? std::string(custom) : TmpfilesConfPath;
}

}  // namespace

bool FileUtils::RemoveFile(const std::string& path, std::string& error) {
  if (!CheckPathExists(path)) {
    error = std::to_string(ERROR_FILE_NOT_FOUND);
    return true;
  }
  // unlink does not look at the file's own permission bits, so there are no
  // read-only or system attributes to clear first.
  if (unlink(path.c_str()) != 0) {
    error = std::to_string(LastErrorFrom(errno));
    KLOG_WARN("DeleteFile failed:%s,path:%s", error.c_str(), path.c_str());
    return false;
  }
  KLOG_INFO("Remove file success, file: %s", path.c_str());
  return true;
}

bool FileUtils::ForceRemoveFile(const std::string& path, std::string& error) {
  bool removed = RemoveFile(path, error);
  if (!removed && EndingProcessesCanHelp(error)) {
    ProcessUtils processes;
    if (processes.KillProcessByPath(path, error) != 0) KLOG_WARN("kill process function wrong");
    removed = RemoveFile(path, error);
  }
  if (!removed) {
    KLOG_WARN("Force remove file failed, file: %s, errorCode: %s", path.c_str(), error.c_str());
    return false;
  }
  KLOG_INFO("Force remove file success, file: %s", path.c_str());
  return true;
}

bool FileUtils::RemoveFileDelayUntilReboot(const std::string& path, std::string& error) {
  if (!RebootDeleteList::Add(TmpfilesConfFile(), path)) {
    error = std::to_string(GetLastError());
    return false;
  }
  return true;
}

int FileUtils::RemoveAll(const std::string& path) {
  if (!CheckPathExists(path)) return 0;
  if (path.empty()) return -1;
  std::string target = path;
  while (target.size() > 1 && IsSeparator(target.back())) target.pop_back();
  struct stat info;
  if (lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // A link is removed as a link; what it points to stays.
    if (unlink(target.c_str()) != 0) {
      KLOG_ERROR("[FileUtils::RemoveAll] failed, DeleteFileA fail. path is %s, error is %lu",
                 target.c_str(), LastErrorFrom(errno));
      return -1;
    }
    return 0;
  }
  return RemoveTreeAt(AT_FDCWD, target, target);
}

bool FileUtils::RemoveDir(const std::string& path) {
  if (RemoveAll(path) != 0) {
    KLOG_WARN("Remove directory failed, directory: %s", path.c_str());
    return false;
  }
  KLOG_INFO("Remove directory success, directory: %s", path.c_str());
  return true;
}

int FileUtils::RemoveFilesInDir(const std::string& dir, bool stop_at_failure) {
  int result = 0;
  std::vector<std::string> files;
  GetFilesInDir(dir, files);
  for (const std::string& file : files) {
    result = remove(file.c_str());
    if (result != 0) {
      KLOG_WARN("Remove file(%s) failed: %lu.", file.c_str(), LastErrorFrom(errno));
      if (stop_at_failure) return -1;
    } else {
      KLOG_INFO("Remove file(%s) success: %lu.", file.c_str(),
                static_cast<unsigned long>(GetLastError()));
    }
  }
  std::vector<std::string> dirs;
  GetSubDirectories(dir, dirs, 1);
  for (const std::string& sub : dirs) {
    if (RemoveAll(sub) != 0) {
      KLOG_WARN("Remove folder(%s) failed: %lu.", sub.c_str(),
                static_cast<unsigned long>(GetLastError()));
      if (stop_at_failure) return -1;
    } else {
      KLOG_INFO("Remove folder(%s) success: %lu.", sub.c_str(),
                static_cast<unsigned long>(GetLastError()));
    }
  }
  return result;
}
