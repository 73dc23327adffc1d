// FileUtils: moving files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "file/FileCopyAt.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"

namespace {

std::string ErrorText(int err) { return std::to_string(SetLastErrorFromErrno(err)); }

// Copies `source` into a new file beside `target` (same folder, so that a
// rename can put it in place) and names it in `temp`. 0 or an errno value.
int CopyBesideTarget(const std::string& source, const std::string& target, std::string& temp) {
  const int src = OpenRegularFileAt(AT_FDCWD, source, true);
  if (src < 0) return errno;
  std::vector<char> name(target.begin(), target.end());
  const std::string suffix = ".korva-move-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int dst = mkostemp(name.data(), O_CLOEXEC);
  if (dst < 0) {
    const int err = errno;
    close(src);
    return err;
  }
  temp = name.data();
  int err = CopyFileContent(src, dst);
  close(src);
  if (close(dst) != 0 && err == 0) err = errno;
  if (err != 0) unlink(temp.c_str());
  return err;
}

}  // namespace

bool FileUtils::CheckParentFolderOfFileIsExist(const std::string& path) {
  if (!CheckPathExists(GetDirOfPath(path))) {
    KLOG_ERROR(
        "[FileUtils::CheckFolderOfFileIsExist] fail, destination path contains non exist folder");
    return false;
  }
  return true;
}

bool FileUtils::MoveTargetFile(const std::string& source, const std::string& target,
                               std::string& error) {
  struct stat info;
  if (!CheckParentFolderOfFileIsExist(target) ||
      (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
    error = "3";
    return false;
  }
  if (!ForceMoveFile(source, target, error)) {
    KLOG_WARN("[MoveTargetFile] Copy file failed, source file: %s, target file: %s, errorCode: %s",
              source.c_str(), target.c_str(), error.c_str());
    return false;
  }
  KLOG_INFO("Move file success, source file: %s, target file: %s", source.c_str(),
            target.c_str());
  return true;
}

bool FileUtils::ForceMoveFile(const std::string& source, const std::string& target,
                              std::string& error) {
  struct stat info;
  struct stat target_info;
  // A folder at the target could not be replaced once the source is gone.
  if ((lstat(source.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ||
      (lstat(target.c_str(), &target_info) == 0 && S_ISDIR(target_info.st_mode))) {
    error = std::to_string(ERROR_ACCESS_DENIED);
    KLOG_WARN("[FileUtils::ForceMoveFile] fail, move file fail source path is %s, error code is %s ",
              source.c_str(), error.c_str());
    return false;
  }
  // Within one file system a rename replaces the target in one step.
  if (rename(source.c_str(), target.c_str()) == 0) {
    KLOG_INFO("Force move file success: source file: %s, target file: %s", source.c_str(),
              target.c_str());
    return true;
  }
  // Otherwise a copy beside the target takes its place only once the source
  // is gone, so a failure never costs the file that was at the target.
  std::string temp;
  const int err = CopyBesideTarget(source, target, temp);
  if (err != 0) {
    error = ErrorText(err);
    KLOG_WARN("[FileUtils::ForceMoveFile] fail, move file fail source path is %s, error code is %s ",
              source.c_str(), error.c_str());
    return false;
  }
  if (!ForceRemoveFile(source, error)) {
    KLOG_WARN("[FileUtils::ForceMoveFile] fail, source file: %s, errorCode: %s", source.c_str(),
              error.c_str());
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    // The source is gone: its content stays in the copy beside the target.
    error = ErrorText(errno);
    KLOG_WARN("[FileUtils::ForceMoveFile] fail, target file: %s, errorCode: %s, content kept in %s",
              target.c_str(), error.c_str(), temp.c_str());
    return false;
  }
  KLOG_INFO("Force move file success: source file: %s, target file: %s", source.c_str(),
            target.c_str());
  return true;
}
