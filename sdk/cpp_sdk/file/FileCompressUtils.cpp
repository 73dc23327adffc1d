// FileCompressUtils: writing zip archives.
#include "file/FileCompressUtils.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "base/SecureMemset.h"
#include "file/FileUtils.h"

namespace {

constexpr size_t kZipBlockSize = 16384;
constexpr int kZipLevel = 1;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

// Opens a regular file for binary reading; null for anything else, so that a
// folder named as a source fails at the open as it does elsewhere.
FILE* OpenRegularFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rbe");
  if (file == nullptr) return nullptr;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace

bool FileCompressUtils::CompressFilesToZip(const std::string& zip_path,
                                           const std::map<std::string, int32_t>& files,
                                           std::string& error, const std::string& password) {
  std::map<std::pair<std::string, std::string>, int32_t> entries;
  for (const auto& [path, check_value] : files) entries.emplace(std::make_pair(path, ""), check_value);
  return CompressFiles(zip_path, entries, error, password);
}

bool FileCompressUtils::CompressFiles(
    const std::string& zip_path, const std::map<std::pair<std::string, std::string>, int32_t>& entries,
    std::string& error, const std::string& password) {
  stop_flag_.store(false);
  if (zip_path.empty()) {
    error = "FileCompressUtils: destPath null";
    return false;
  }
  if (entries.empty()) {
    error = "FileCompressUtils: no need zip files";
    return false;
  }
  zipFile zip = zipOpen(zip_path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    error = "FileCompressUtils: zip file error";
    return false;
  }
  for (const auto& [key, check_value] : entries) {
    if (stop_flag_.load()) break;
    const auto& [src_path, name] = key;
    std::string entry_name = name.empty() ? FileUtils::GetFileNameOfPath(src_path) : name;
    if (src_path.empty() && name.empty()) {
      zipClose(zip, nullptr);
      error = "FileCompressUtils: file path error";
      return false;
    }
    if (!AddFileToZip(zip, src_path, entry_name, error, password, check_value)) {
      zipClose(zip, nullptr);
      return false;
    }
  }
  // The central directory is written here: an archive whose close failed is
  // not readable, whatever was written before.
  if (zipClose(zip, nullptr) != ZIP_OK) {
    error = "FileCompressUtils: close zip file failed";
    return false;
  }
  FileUtils::ChangeUnixFileMode(zip_path, "640");
  return true;
}

bool FileCompressUtils::AddFileToZip(zipFile zip, const std::string& src_path,
                                     const std::string& entry_name, std::string& error,
                                     const std::string& password, int32_t check_value) {
  if (zip == nullptr) {
    error = "FileCompressUtils: zip file error";
    return false;
  }
  // No time stamp is taken from the source: the zero record becomes DOS date
  // word 0x0020, time word 0.
  zip_fileinfo info = {};
  const int opened = zipOpenNewFileInZip3(
      zip, entry_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, kZipLevel, 0,
      kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY, password.empty() ? nullptr : password.c_str(),
      static_cast<uLong>(static_cast<uint32_t>(check_value)));
  if (opened != ZIP_OK) {
    error = "FileCompressUtils: Open zip file failed";
    return false;
  }
  const bool written = WriteFileToZip(src_path, zip, error);
  if (zipCloseFileInZip(zip) != ZIP_OK && written) {
    error = "FileCompressUtils: close zip entry failed";
    return false;
  }
  return written;
}

bool FileCompressUtils::WriteFileToZip(const std::string& src_path, zipFile zip,
                                       std::string& error) {
  FILE* src = OpenRegularFile(src_path);
  if (src == nullptr) {
    error = "FileCompressUtils: Open source file failed";
    return false;
  }
  char* block = new (std::nothrow) char[kZipBlockSize];
  if (block == nullptr) {
    error = "FileCompressUtils: read buffer create failed";
    fclose(src);
    return false;
  }
  bool ok = true;
  while (!feof(src) && !stop_flag_.load()) {
    const size_t count = fread(block, 1, kZipBlockSize, src);
    if ((count > 0 && zipWriteInFileInZip(zip, block, static_cast<unsigned>(count)) != ZIP_OK) ||
        ferror(src)) {
      error = "FileCompressUtils: write file into zip file failed";
      ok = false;
      break;
    }
  }
  SecureMemset(block, kZipBlockSize, 0, kZipBlockSize);
  delete[] block;
  fclose(src);
  return ok;
}

bool FileCompressUtils::CompressDir(const std::string& src_dir, const std::string& zip_path,
                                    const std::set<std::string>& name_filters,
                                    std::string& error) {
  namespace fs = std::filesystem;
  std::error_code probe;
  if (src_dir.empty() || !fs::is_directory(src_dir, probe)) {
    error = "dir not found";
    return false;
  }
  zipFile zip = zipOpen(zip_path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    error = "zipOpen fail";
    return false;
  }
  try {
    const std::string top_name = FileUtils::GetFileNameOfPath(src_dir);
    const fs::path base = fs::weakly_canonical(src_dir);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src_dir)) {
      if (!entry.is_regular_file()) continue;  // follows links; folders add no entry
      if (IsFileFiltered(entry.path().filename().string(), name_filters)) continue;
      const std::string relative =
          fs::weakly_canonical(entry.path()).lexically_relative(base).generic_string();
      if (!AddFileToZip(zip, entry.path().string(), top_name + "/" + relative, error, "", 0)) {
        zipClose(zip, nullptr);
        return false;
      }
    }
  } catch (const fs::filesystem_error& e) {
    error = std::string("filesystem err: ") + e.what();
    zipClose(zip, nullptr);
    return false;
  }
  if (zipClose(zip, nullptr) != ZIP_OK) {
    error = "zipClose fail";
    return false;
  }
  return true;
}

bool FileCompressUtils::IsFileFiltered(const std::string& file_name,
                                       const std::set<std::string>& name_filters) {
  if (name_filters.empty()) return false;
  for (const std::string& fragment : name_filters) {
    if (fragment.empty() || file_name.find(fragment) != std::string::npos) return false;
  }
  return true;
}

void FileCompressUtils::Stop() { stop_flag_.store(true); }
