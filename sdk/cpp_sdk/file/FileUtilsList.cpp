// FileUtils: listing folders, walking trees, counting files and adding up
// sizes.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/StringOperation.h"
#include "base/TimeUtils.h"
#include "file/DirectoryReader.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"

namespace {

constexpr uint64_t kFilesPerPause = 5000;
constexpr auto kCountPause = std::chrono::milliseconds(300);

bool IsStopped(const FileUtils::StopFlag& stop) { return stop && stop->load(); }

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsLink(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string Cleaned(std::string path) {
  FileUtils::RemoveDuplicateSeparators(path);
  return path;
}

// Calls `take(full path, entry)` for every entry of `dir`.
template <typename Take>
void ForEachEntry(const std::string& dir, Take take) {
  DirectoryReader reader(dir);
  DirectoryEntry entry;
  const std::string prefix = dir + FileUtils::GetPathSeparator();
  while (reader.Next(entry)) take(prefix + entry.name, entry);
}

// The walk below an open folder; each subfolder is opened through its
// parent without following a link.
void TraverseOpenFolder(DirectoryReader& reader, const std::string& path, TraverseStats& stats,
                        const FileUtils::StopFlag& stop, const FileUtils::SkipFilter& filter) {
  DirectoryEntry entry;
  while (!IsStopped(stop) && reader.Next(entry)) {
    if (entry.is_link) continue;
    if (entry.is_directory) {
      const std::string child = path + FileUtils::GetPathSeparator() + entry.name;
      if (IsStopped(stop)) break;
      if (filter && filter(child)) continue;
      DirectoryReader sub(reader.fd(), entry.name);
      TraverseOpenFolder(sub, child, stats, stop, filter);
      continue;
    }
    if (stats.countFiles) ++stats.fileCount;
    if (stats.sumSizes) stats.totalSize += entry.size;
    if (stats.countFiles && stats.fileCount % kFilesPerPause == 0) {
      std::this_thread::sleep_for(kCountPause);
    }
  }
  if (IsStopped(stop)) KLOG_INFO("TraverseFolderRecursively: exit");
}

}  // namespace

std::vector<std::string> FileUtils::GetAllFilesInDir(const std::string& dir) {
  std::vector<std::string> files;
  if (dir.empty()) return files;
  ForEachEntry(dir, [&](const std::string& path, const DirectoryEntry& entry) {
    if (!entry.is_directory) files.push_back(path);
  });
  return files;
}

void FileUtils::GetFilesInDir(const std::string& path, std::vector<std::string>& files) {
  if (path.empty()) return;
  if (IsRegularFile(path)) {
    files.push_back(path);
    return;
  }
  ForEachEntry(Cleaned(path), [&](const std::string& file, const DirectoryEntry& entry) {
    if (!entry.is_directory) files.push_back(file);
  });
}

void FileUtils::GetFilesInfoInDir(const std::string& path,
                                  std::vector<std::shared_ptr<FileAccessInfo>>& infos) {
  std::vector<std::string> files;
  GetFilesInDir(path, files);
  for (std::string& file : files) {
    auto info = std::make_shared<FileAccessInfo>();
    info->path = std::move(file);
    infos.push_back(std::move(info));
  }
}

void FileUtils::GetSubDirectories(const std::string& dir, std::vector<std::string>& dirs,
                                  int /*flag*/) {
  if (dir.empty()) return;
  ForEachEntry(Cleaned(dir), [&](const std::string& path, const DirectoryEntry& entry) {
    if (entry.is_directory) dirs.push_back(path + GetPathSeparator());
  });
}

void FileUtils::GetSubDirList(const std::string& dir, ThreadSafeQueue<std::string>& queue) {
  if (dir.empty()) return;
  ForEachEntry(Cleaned(dir), [&](const std::string& path, const DirectoryEntry& entry) {
    if (entry.is_directory) queue.push(path);
  });
}

void FileUtils::GetAllFilesRecursive(const std::string& dir, std::list<std::string>& files,
                                     const std::string& ordering) {
  std::vector<std::string> pending = {dir};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    if (!CheckPathExists(current)) return;
    ForEachEntry(Cleaned(current), [&](const std::string& path, const DirectoryEntry& entry) {
      if (entry.is_directory) {
        if (!entry.is_link) pending.push_back(path);
      } else if (entry.is_regular) {
        if (path.find(ordering) != std::string::npos) {
          files.push_back(path);
        } else {
          files.push_front(path);
        }
      }
    });
  }
}

void FileUtils::TraverseFolderRecursively(const std::u16string& dir, TraverseStats& stats,
                                          StopFlag stop, SkipFilter filter) {
  if (IsStopped(stop)) {
    KLOG_INFO("TraverseFolderRecursively: exit");
    return;
  }
  const std::string path = StringOperation::WStringToUtf8(dir);
  if (filter && filter(path)) return;
  DirectoryReader reader(path);
  TraverseOpenFolder(reader, path, stats, stop, filter);
}

uint64_t FileUtils::GetFolderSize(const std::string& path, StopFlag stop) {
  if (!CheckPathExists(path)) {
    KLOG_WARN("GetFolderSize: target is nonexistent %s", path.c_str());
    return 0;
  }
  TraverseStats stats;
  stats.sumSizes = true;
  TraverseFolderRecursively(StringOperation::Utf8ToWString(path), stats, std::move(stop), nullptr);
  return stats.totalSize;
}

uint64_t FileUtils::GetFileNumberByPath(const std::string& path, std::string& error,
                                        StopFlag stop, SkipFilter filter) {
  if (!CheckPathExists(path)) {
    error = "target is nonexistent";
    return 0;
  }
  if (filter && filter(path)) return 0;
  if (IsLink(path)) {
    error = "target is SymbolicLinkPath";
    return 1;
  }
  if (IsRegularFile(path)) return 1;
  TimeUtils time;
  KLOG_DEBUG("GetFileNumberByPath: begin scan path %s time: %s", path.c_str(),
             time.GetCurrentTimeMsString().c_str());
  TraverseStats stats;
  stats.countFiles = true;
  TraverseFolderRecursively(StringOperation::Utf8ToWString(path), stats, std::move(stop),
                            std::move(filter));
  KLOG_DEBUG("GetFileNumberByPath: scan path %s end %s totalNumber %llu", path.c_str(),
             time.GetCurrentTimeMsString().c_str(),
             static_cast<unsigned long long>(stats.fileCount));
  return stats.fileCount;
}

uint64_t FileUtils::GetFileNumberByPath(const std::set<std::string>& paths, StopFlag stop,
                                        SkipFilter filter) {
  uint64_t total = 0;
  for (const std::string& path : paths) {
    if (IsStopped(stop)) {
      KLOG_INFO("Exit GetFileNumberByPath");
      return total;
    }
    std::string scratch;
    total += GetFileNumberByPath(path, scratch, stop, filter);
  }
  return total;
}

uint64_t FileUtils::GetDirectorySize(const std::string& dir) {
  if (dir.empty()) return 0;
  uint64_t total = 0;
  for (const std::string& file : GetAllFilesInDir(dir)) {
    struct stat info;
    if (stat(file.c_str(), &info) == 0) total += static_cast<uint64_t>(info.st_size);
  }
  return total;
}

bool FileUtils::IsDirectoryEmpty(const std::string& dir) {
  std::vector<std::string> dirs;
  std::vector<std::string> files;
  GetSubDirectories(dir, dirs, 1);
  GetFilesInDir(dir, files);
  return dirs.empty() && files.empty();
}
