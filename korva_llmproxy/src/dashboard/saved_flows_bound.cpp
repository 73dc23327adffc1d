#include "dashboard/saved_flows_bound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <tuple>

namespace korva::dashboard {
namespace {

// How every saved-flows file begins (flow_store.h's saved_flows_text).
constexpr std::string_view kSavedFlowsStart = "{\n  \"flows\": [";

struct SavedFile {
  std::string name;
  struct timespec modified;
  uint64_t size;
};

// The file `name` of `folder` when it is a regular saved-flows file.
bool read_saved_file(const std::string& folder, const std::string& name, SavedFile& file) {
  const int fd = open((folder + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  char start[kSavedFlowsStart.size()];
  const bool saved = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                     read(fd, start, sizeof(start)) == static_cast<ssize_t>(sizeof(start)) &&
                     std::string_view(start, sizeof(start)) == kSavedFlowsStart;
  close(fd);
  if (saved) file = {name, info.st_mtim, static_cast<uint64_t>(info.st_size)};
  return saved;
}

}  // namespace

BoundResult bound_saved_flows(const std::string& folder, const std::string& newest,
                              uint64_t max_files, uint64_t max_bytes) {
  std::vector<SavedFile> files;
  uint64_t total = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    SavedFile file;
    if (!read_saved_file(folder, entry.path().filename(), file)) continue;
    total += file.size;
    files.push_back(std::move(file));
  }
  const auto order = [&newest](const SavedFile& file) {
    return std::make_tuple(file.name == newest, file.modified.tv_sec, file.modified.tv_nsec,
                           std::string_view(file.name));
  };
  std::sort(files.begin(), files.end(),
            [&order](const SavedFile& a, const SavedFile& b) { return order(a) < order(b); });
  BoundResult result;
  // The newest alone over a bound goes alone; the older ones stay.
  if (!files.empty() && files.back().name == newest &&
      (max_files == 0 || files.back().size > max_bytes)) {
    if (unlink((folder + "/" + newest).c_str()) == 0) result = {{newest}, true};
    return result;
  }
  for (size_t kept = files.size(), next = 0; next < files.size() && (kept > max_files || total > max_bytes);
       ++next) {
    if (unlink((folder + "/" + files[next].name).c_str()) != 0) continue;
    --kept;
    total -= files[next].size;
    result.removed.push_back(files[next].name);
    result.newest_removed = result.newest_removed || files[next].name == newest;
  }
  return result;
}

}  // namespace korva::dashboard
