// FileUtils: whole-file and line reads and writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>

#include "base/SecureMemset.h"
#include "base/StringOperation.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"

namespace {

// The largest file the whole-file reads take: they are meant for keys,
// certificates, policies and settings, and files of 2 GiB or more fail.
constexpr int64_t kMaxWholeFileSize = std::numeric_limits<int32_t>::max();
constexpr mode_t kNewBinaryFileMode = 0600;
constexpr mode_t kNewTextFileMode = 0640;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens a file for binary reading; folders are refused as the Windows
// run-time library refuses them. Sets the last error on failure.
FilePtr OpenForRead(const std::string& path) {
  FilePtr file(fopen(path.c_str(), "rbe"));
  if (!file) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  struct stat info;
  if (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}

// Size of an open file from a seek to its end, then back at the start; -1
// when the size cannot be taken.
int64_t SizeBySeeking(FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  const int64_t size = ftello(file);
  if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

bool IsReadableSize(int64_t size) { return size > 0 && size <= kMaxWholeFileSize; }

// Opens `path` with a C file mode text ("wb", "wb+", "ab", "r+", ...); a file
// the call creates gets `create_mode`. Null with the last error set when the
// text is not a file mode or the open fails.
FilePtr OpenForWrite(const std::string& path, const std::string& open_mode, mode_t create_mode) {
  int flags = 0;
  std::string stream_mode;
  switch (open_mode.empty() ? '\0' : open_mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
  stream_mode.push_back(open_mode[0]);
  bool update = false;
  for (char c : open_mode.substr(1)) {
    switch (c) {
      case '+': update = true; break;
      case 'x': flags |= O_EXCL; break;
      case 'b':
      case 't':
      case 'e': break;
      default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
  }
  if (update) stream_mode.push_back('+');
  flags |= update ? O_RDWR : (open_mode[0] == 'r' ? O_RDONLY : O_WRONLY);

  const int fd = open(path.c_str(), flags | O_CLOEXEC, create_mode);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  FilePtr file(fdopen(fd, stream_mode.c_str()));
  if (!file) {
    SetLastErrorFromErrno(errno);
    close(fd);
  }
  return file;
}

// Writes, flushes and closes; false with the last error set when any of the
// three fails.
bool WriteAndClose(FilePtr file, const void* data, size_t length) {
  int err = 0;
  if ((length != 0 && fwrite(data, 1, length, file.get()) != length) ||
      fflush(file.get()) != 0) {
    err = errno != 0 ? errno : EIO;
  }
  if (fclose(file.release()) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if (err == 0) return true;
  SetLastErrorFromErrno(err);
  return false;
}

// The shared body of the two buffer writes.
bool WriteBuffer(const std::string& path, const void* data, size_t length,
                 const std::string& open_mode) {
  FilePtr file = OpenForWrite(path, open_mode, kNewBinaryFileMode);
  return file && WriteAndClose(std::move(file), data, length);
}

}  // namespace

bool FileUtils::ReadAllByteFromFile(const std::string& path, char*& buffer, size_t& length) {
  FilePtr file = OpenForRead(path);
  if (!file) {
    KLOG_WARN("ReadAllByteFromFile FileOpenW failed: %s errcode: %lu", path.c_str(),
              static_cast<unsigned long>(GetLastError()));
    return false;
  }
  const int64_t size = SizeBySeeking(file.get());
  if (!IsReadableSize(size)) {
    KLOG_WARN("ReadAllByteFromFile ftell failed: %s", path.c_str());
    return false;
  }
  const size_t file_size = static_cast<size_t>(size);
  char* data = static_cast<char*>(malloc(file_size + 1));
  if (data == nullptr) {
    KLOG_WARN("ReadAllByteFromFile malloc failed: %s", path.c_str());
    return false;
  }
  SecureMemset(data, file_size + 1, 0, file_size + 1);
  const size_t read = fread(data, 1, file_size, file.get());
  if (read != file_size) {
    free(data);
    KLOG_WARN("ReadAllByteFromFile fread failed: %s result=%ld, fileSize=%zu", path.c_str(),
              static_cast<long>(read), file_size);
    return false;
  }
  buffer = data;
  length = file_size;
  return true;
}

bool FileUtils::ReadAllByteFromFile(const std::u16string& path, std::vector<uint8_t>& bytes) {
  const std::string narrow = StringOperation::WStringToUtf8(path);
  FilePtr file = OpenForRead(narrow);
  if (!file) {
    KLOG_ERROR("ReadAllByteFromFile FileOpenW failed: %s errcode: %lu", narrow.c_str(),
               static_cast<unsigned long>(GetLastError()));
    return false;
  }
  const int seek = fseeko(file.get(), 0, SEEK_END);
  if (seek != 0) {
    KLOG_ERROR("ReadAllByteFromFile fseek failed: %s errcode: %d", narrow.c_str(), seek);
    return false;
  }
  const int64_t size = ftello(file.get());
  if (!IsReadableSize(size) || fseeko(file.get(), 0, SEEK_SET) != 0) {
    KLOG_ERROR("ReadAllByteFromFile ftell failed: %s", narrow.c_str());
    return false;
  }
  const size_t file_size = static_cast<size_t>(size);
  bytes.resize(file_size);
  const size_t read = fread(bytes.data(), 1, file_size, file.get());
  if (read != file_size) {
    KLOG_ERROR("ReadAllByteFromFile fread failed: %s result=%ld, fileSize=%zu", narrow.c_str(),
               static_cast<long>(read), file_size);
    return false;
  }
  return true;
}

void FileUtils::FreeBuffer(char*& buffer) {
  free(buffer);
  buffer = nullptr;
}

std::string FileUtils::ReadFromFile(const std::string& path, bool wide) {
  FilePtr file = OpenForRead(path);
  if (!file) {
    KLOG_WARN("LoadTaskIntoString failed: %s", path.c_str());
    return {};
  }
  const int64_t size = SizeBySeeking(file.get());
  if (!IsReadableSize(size)) return {};
  std::string content(static_cast<size_t>(size), '\0');
  if (fread(content.data(), 1, content.size(), file.get()) != content.size()) return {};
  if (!wide) return content;

  // UTF-16LE units up to the first zero unit; an odd last byte pairs with a
  // zero byte.
  std::u16string text;
  for (size_t i = 0; i < content.size(); i += 2) {
    const uint8_t low = static_cast<uint8_t>(content[i]);
    const uint8_t high = i + 1 < content.size() ? static_cast<uint8_t>(content[i + 1]) : 0;
    const char16_t unit = static_cast<char16_t>(low | (high << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return StringOperation::WStringToUtf8(text);
}

bool FileUtils::WriteContextToFile(const std::string& path, const void* data, size_t length,
                                   const std::string& open_mode) {
  if (WriteBuffer(path, data, length, open_mode)) return true;
  KLOG_WARN("Write Context To File Failed. path=%s err=%lu", path.c_str(),
            static_cast<unsigned long>(GetLastError()));
  return false;
}

bool FileUtils::WriteBytesToFile(const std::u16string& path, const void* data, size_t length,
                                 const std::u16string& open_mode) {
  const std::string narrow = StringOperation::WStringToUtf8(path);
  if (WriteBuffer(narrow, data, length, StringOperation::WStringToUtf8(open_mode))) return true;
  KLOG_ERROR("Write Context To File Failed. path=%s err=%lu", narrow.c_str(),
             static_cast<unsigned long>(GetLastError()));
  return false;
}

FILE* FileUtils::CreateAndOpen(const std::string& path) {
  FilePtr file = OpenForWrite(path, "wb", kNewBinaryFileMode);
  if (!file) KLOG_WARN("file error,open file failed");
  return file.release();
}

void FileUtils::ReadFilePerLine(const std::string& path, std::vector<std::string>& lines,
                                bool skip_empty) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (skip_empty && line.empty()) continue;
    lines.push_back(std::move(line));
  }
}

bool FileUtils::WriteFilePerLine(const std::string& path, const std::vector<std::string>& lines,
                                 int write_mode) {
  FilePtr file = OpenForWrite(path, write_mode == 1 ? "a" : "w", kNewTextFileMode);
  if (!file) {
    KLOG_ERROR("file open failed...%d", static_cast<int>(GetLastError()));
    return false;
  }
  for (const std::string& line : lines) {
    if (fwrite(line.data(), 1, line.size(), file.get()) != line.size() ||
        fputc('\n', file.get()) == EOF || fflush(file.get()) != 0) {
      SetLastErrorFromErrno(errno);
      KLOG_ERROR("file write failed...%d", static_cast<int>(GetLastError()));
      return false;
    }
  }
  if (!WriteAndClose(std::move(file), nullptr, 0)) {
    KLOG_ERROR("file write failed...%d", static_cast<int>(GetLastError()));
    return false;
  }
  return true;
}
