#include "file/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/StringOperation.h"

FileReader::FileReader(const std::u16string& path) : FileReader(path, kReadCap) {}

FileReader::FileReader(const std::u16string& path, uint64_t read_cap) : read_cap_(read_cap) {
  if (path.empty()) return;
  handle = open(StringOperation::WStringToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (handle != kInvalidHandle && fstat(handle, &info) == 0) {
    size = static_cast<uint64_t>(info.st_size);
  }
}

FileReader::~FileReader() { Close(); }

uint32_t FileReader::Read(void* buffer, uint32_t count) {
  if (handle == kInvalidHandle || buffer == nullptr || count == 0 || position >= size) return 0;
  if (position > read_cap_) {
    cap_reached_ = true;
    return 0;
  }
  // Like ReadFile on a file: the whole count unless the file ends first.
  char* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = read(handle, out + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (done == 0) return 0;
      break;
    }
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  position += done;
  return done;
}

void FileReader::Close() {
  if (handle != kInvalidHandle) close(handle);
  handle = kInvalidHandle;
  size = 0;
  position = 0;
}
