// FileCompressUtils: extracting and reading zip archives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "file/FileCompressUtils.h"
#include "platform/LastError.h"
#include "platform/ScopedFd.h"

namespace {

constexpr size_t kNameBufferSize = 4096;
constexpr size_t kReadChunkSize = 4096;
// The reservation of ReadCurrentFile follows the limit, but never trusts a
// declared size for more than this.
constexpr uint64_t kMaxReserve = 16u << 20;
// Case-insensitive name comparison in minizip.
constexpr int kCaseInsensitive = 2;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string HandleText(const void* handle) {
  std::ostringstream out;
  out << handle;
  return out.str();
}

// The folder elements of an entry name, "/" and "\" both separating; empty
// and "." elements drop out. False for a name that would leave the
// destination: rooted, holding a drive or stream designator, or a "..";
// and for one that names the destination itself (no element left).
bool SplitEntryName(const std::string& name, std::vector<std::string>& parts) {
  if (name.empty() || IsSeparator(name.front()) || name.find(':') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return !parts.empty();
}

// Opens (creating when missing) the folder `name` inside `parent` without
// following a link; -1 on failure.
int OpenOrMakeDirAt(int parent, const std::string& name) {
  if (mkdirat(parent, name.c_str(), 0750) != 0 && errno != EEXIST) return -1;
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool WriteAll(int fd, const char* data, size_t size, size_t& written) {
  written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool FileCompressUtils::Unzip(const std::string& zip_path, const std::string& dest_dir,
                              std::string& error) {
  unzFile zip = unzOpen64(zip_path.c_str());
  if (zip == nullptr) {
    error = "unzip failed: zip file not found";
    return false;
  }
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    unzClose(zip);
    error = "unzip failed: couldn't get zip file infor";
    return false;
  }
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    if (!UnzipCurrentFile(zip, dest_dir, error)) {
      error = "UnzipCurrentFile failed.";
      unzClose(zip);
      return false;
    }
    if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) {
      error = "unzGoToNextFile failed.";
      unzClose(zip);
      return false;
    }
  }
  unzClose(zip);
  return true;
}

bool FileCompressUtils::UnzipWithCheck(const std::string& zip_path, const std::string& dest_dir,
                                       const ZipCheckRule& rule, std::string& error) {
  unzFile zip = unzOpen64(zip_path.c_str());
  if (zip == nullptr) return false;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    unzClose(zip);
    return false;
  }
  if (global.number_entry != static_cast<ZPOS64_T>(static_cast<int64_t>(rule.fileNum))) {
    unzClose(zip);
    error = "Zip file num is wrong, num:" + std::to_string(global.number_entry);
    return false;
  }
  for (int64_t i = 0; i < static_cast<int64_t>(global.number_entry); ++i) {
    char name[kNameBufferSize] = {};
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      unzClose(zip);
      return false;
    }
    if (!CheckZipEntry(rule, std::string(name, strnlen(name, sizeof(name))), info, error) ||
        !UnzipCurrentFile(zip, dest_dir, error)) {
      unzClose(zip);
      return false;
    }
    if (i < static_cast<int64_t>(rule.fileNum) - 1 && unzGoToNextFile(zip) != UNZ_OK) {
      unzClose(zip);
      return false;
    }
  }
  unzClose(zip);
  return true;
}

bool FileCompressUtils::CheckZipEntry(const ZipCheckRule& rule, const std::string& entry_name,
                                      const unz_file_info64& info, std::string& error) {
  if (rule.whiteList.count(entry_name) == 0) {
    error = "Zip file name is not in white list";
    return false;
  }
  const uint64_t max_size = static_cast<uint64_t>(static_cast<int64_t>(rule.maxSize));
  if (info.uncompressed_size > max_size) {
    error = "Zip file size is more than max size. File size:" +
            std::to_string(info.uncompressed_size) + ", max size:" + std::to_string(rule.maxSize);
    return false;
  }
  return true;
}

bool FileCompressUtils::UnzipCurrentFile(unzFile zip, const std::string& dest_dir,
                                         std::string& error) {
  char name[kNameBufferSize] = {};
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
    error = "unzGetCurrentFileInfo64 failed.";
    return false;
  }
  const std::string entry(name, strnlen(name, sizeof(name)));
  if (entry.empty()) {
    error = "strlen fileName failed.";
    return false;
  }
  std::vector<std::string> parts;
  // A stored name longer than what was read holds a NUL or did not fit.
  if (info.size_filename != entry.size() || !SplitEntryName(entry, parts)) {
    error = "Zip entry name leaves the destination: " + entry;
    return false;
  }
  const bool is_dir_entry = IsSeparator(entry.back());
  const std::string out_path =
      dest_dir + (!dest_dir.empty() && IsSeparator(dest_dir.back()) ? "" : "/") + entry;

  // Every step below the destination is opened relative to the one above it
  // and never through a link, so no entry can write outside the folder.
  ScopedFd dir(open(dest_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const size_t folder_count = is_dir_entry ? parts.size() : parts.size() - 1;
  std::string folder = dest_dir;
  for (size_t i = 0; i < folder_count && dir.get() >= 0; ++i) {
    folder += "/" + parts[i];
    const int next = OpenOrMakeDirAt(dir.get(), parts[i]);
    if (next < 0 && !is_dir_entry) {
      error = "Create dir failed: " + folder;
      return false;
    }
    dir.Reset(next);
  }
  // A folder entry succeeds whether or not its folder could be made.
  if (is_dir_entry) return true;

  const int out_fd =
      dir.get() < 0 ? -1
                    : openat(dir.get(), parts.back().c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (out_fd < 0) {
    const uint32_t code = SetLastErrorFromErrno(dir.get() < 0 ? ENOENT : errno);
    error = "Open failed: " + out_path + " errno:" + std::to_string(code);
    return false;
  }
  ScopedFd out(out_fd);
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    error = "unzOpenCurrentFile failed: " + HandleText(zip);
    return false;
  }
  bool ok = true;
  char chunk[kReadChunkSize];
  for (;;) {
    const int n = unzReadCurrentFile(zip, chunk, sizeof(chunk));
    if (n == 0) break;
    if (n < 0) {
      error = "unzReadCurrentFile failed: " + HandleText(zip);
      ok = false;
      break;
    }
    size_t written = 0;
    if (!WriteAll(out.get(), chunk, static_cast<size_t>(n), written)) {
      error = "fwrite failed, wSize = " + std::to_string(written);
      ok = false;
      break;
    }
  }
  // The library compares the CRC when the entry is closed after a full read.
  const int closed = unzCloseCurrentFile(zip);
  if (ok && closed == UNZ_CRCERROR) {
    error = "CRC mismatch in zip entry: " + entry;
    ok = false;
  }
  return ok;
}

std::string FileCompressUtils::ReadFileFromZip(const std::string& zip_path,
                                               const std::string& entry_name, uint64_t limit,
                                               std::string& error) {
  unzFile zip = unzOpen(zip_path.c_str());
  if (zip == nullptr) {
    error = "unzOpen fail";
    return std::string();
  }
  int ret = unzLocateFile(zip, entry_name.c_str(), kCaseInsensitive);
  if (ret != UNZ_OK) {
    error = "unzLocateFile fail=" + std::to_string(ret);
    unzClose(zip);
    return std::string();
  }
  unz_file_info64 info;
  ret = unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (ret != UNZ_OK) {
    error = "unzGetCurrentFileInfo64 fail=" + std::to_string(ret);
    unzClose(zip);
    return std::string();
  }
  std::string content = ReadCurrentFile(zip, std::min<uint64_t>(limit, info.uncompressed_size),
                                        error);
  unzClose(zip);
  return content;
}

std::string FileCompressUtils::ReadCurrentFile(unzFile zip, uint64_t limit, std::string& error) {
  const int ret = unzOpenCurrentFile(zip);
  if (ret != UNZ_OK) {
    error = "unzOpenCurrentFile fail=" + std::to_string(ret);
    return std::string();
  }
  std::string content;
  content.reserve(std::min(limit, kMaxReserve));
  char chunk[kReadChunkSize];
  for (;;) {
    memset(chunk, 0, sizeof(chunk));
    const int n = unzReadCurrentFile(zip, chunk, sizeof(chunk));
    if (n <= 0 || content.size() + static_cast<uint64_t>(n) > limit) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  unzCloseCurrentFile(zip);
  return content;
}
