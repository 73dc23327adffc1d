// FileCompressUtils: gzip and gunzip of single files through zlib's gzip
// file functions, 128 bytes at a time.
#include <zlib.h>

#include <cstdio>

#include "file/FileCompressUtils.h"
#include "file/FileUtils.h"

namespace {

constexpr size_t kGzipBlockSize = 128;

}  // namespace

bool FileCompressUtils::Compress(const std::string& src_path, const std::string& dest_path,
                                 std::string& error) {
  FILE* src = fopen(src_path.c_str(), "rbe");
  if (src == nullptr) {
    error = "Compress failed,open failed: " + src_path;
    return false;
  }
  gzFile dest = gzopen(dest_path.c_str(), "wb");
  if (dest == nullptr) {
    error = "Compress failed,gzopen out filename failed: " + dest_path;
    fclose(src);
    return false;
  }
  char block[kGzipBlockSize] = {};
  bool ok = true;
  for (;;) {
    const size_t count = fread(block, 1, sizeof(block), src);
    if (count == 0) {
      if (ferror(src)) {
        error = "Compress failed,read failed: " + src_path;
        ok = false;
      }
      break;
    }
    if (gzwrite(dest, block, static_cast<unsigned>(count)) != static_cast<int>(count)) {
      ok = false;
      break;
    }
  }
  fclose(src);
  // zlib writes what it still buffers, and the trailer, at the close.
  if (gzclose(dest) != Z_OK && ok) {
    error = "Compress failed,gzclose failed: " + dest_path;
    ok = false;
  }
  if (ok) FileUtils::ChangeUnixFileMode(dest_path, "640");
  return ok;
}

int32_t FileCompressUtils::DecompressOneFile(const std::string& src_path,
                                             const std::string& dest_path, std::string& error) {
  gzFile src = gzopen(src_path.c_str(), "rb");
  if (src == nullptr) {
    error = "DecompressOneFile failed,open infile failed: " + src_path;
    return 1;
  }
  FILE* dest = fopen(dest_path.c_str(), "wbe");
  if (dest == nullptr) {
    error = "DecompressOneFile failed,gzopen out filename failed: " + dest_path;
    gzclose(src);
    return 2;
  }
  char block[kGzipBlockSize] = {};
  bool written = true;
  int count = 0;
  while ((count = gzread(src, block, sizeof(block))) > 0) {
    if (fwrite(block, 1, static_cast<size_t>(count), dest) != static_cast<size_t>(count)) {
      written = false;
      break;
    }
  }
  // A negative count is damaged data; a stream cut short reads as its end
  // and shows only in the close result.
  const int closed = gzclose(src);
  const bool damaged = count < 0 || closed != Z_OK;
  if (fclose(dest) != 0) written = false;
  if (!written) {
    error = "DecompressOneFile failed,write outfile failed: " + dest_path;
    return 4;
  }
  if (damaged) {
    error = "DecompressOneFile failed,read infile failed: " + src_path;
    return 3;
  }
  return 0;
}
