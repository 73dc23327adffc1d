#include "file/PersistenceService.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "log/LogUtils.h"
#include "platform/AtomicFile.h"

namespace {

// What the replacement file has until the mode text of a new file is set.
constexpr mode_t kInitialFileMode = 0600;

}  // namespace

FilePersistence::FilePersistence(std::string directory, std::string file_name)
    : directory_(std::move(directory)), file_name_(std::move(file_name)) {}

int FilePersistence::Init() {
  if (!file_utils_.CheckPathExists(directory_)) {
    file_utils_.CreateDir(directory_, "");
    file_utils_.ChangeUnixFileMode(directory_, "750");
  }
  ready_ = true;
  return 0;
}

int FilePersistence::Save(const std::string& content, const std::string& mode) {
  if (!ready_) return 1;
  return StoreCommand(content, mode) ? 0 : 1;
}

int FilePersistence::Load(const std::string& /*unused*/, std::string& content) {
  if (!ready_) return 1;
  return GetCommand(content) ? 2 : 0;
}

void FilePersistence::SetPath(const std::string& directory, const std::string& file_name) {
  directory_ = directory;
  file_name_ = file_name;
}

bool FilePersistence::StoreCommand(const std::string& content, const std::string& mode) {
  const std::string path = Path();
  const bool existed = file_utils_.CheckPathExists(path);
  if (!AtomicFile::Replace(path, content, kInitialFileMode)) {
    KLOG_ERROR("FilePersistence file not found");
    return false;
  }
  if (!existed) file_utils_.ChangeUnixFileMode(path, mode.empty() ? "640" : mode);
  return true;
}

bool FilePersistence::GetCommand(std::string& content) {
  const std::string path = Path();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Not written yet (the IPC server's first start) is no fault.
    if (file_utils_.CheckPathExists(path)) {
      KLOG_ERROR("FilePersistence can't open file");
    } else {
      KLOG_INFO("FilePersistence can't open file");
    }
    return false;
  }
  content = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  KLOG_DEBUG("FilePersistence get command successfully");
  if (content.empty()) {
    KLOG_INFO("File(%s) content is empty.", path.c_str());
    return false;
  }
  return true;
}
