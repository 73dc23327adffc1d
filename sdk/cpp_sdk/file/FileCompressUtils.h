// Zip archives and gzip files of the SDK, through minizip and zlib.
//
// Writes zip archives from a list of files or a directory tree, extracts
// archives into a folder (optionally under a count, name and size rule),
// reads one entry into memory, and gzips or gunzips single files.
//
// Nothing logs: a failure answers false (or an empty text, or a non-zero
// code) and assigns one fixed message to the caller's error text; success
// leaves the error text as it was. An object is cheap and made where it is
// needed; its one state is the stop flag of a running compression.
#pragma once

#include <unzip.h>
#include <zip.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

// What `UnzipWithCheck` accepts: exactly `fileNum` entries, none declaring
// more than `maxSize` uncompressed bytes (a negative value admits every
// size), each named in `whiteList` (exact, case-sensitive).
struct ZipCheckRule {
  int32_t fileNum = 0;
  int32_t maxSize = 0;
  std::set<std::string> whiteList;
};

class FileCompressUtils {
 public:
  FileCompressUtils() = default;
  virtual ~FileCompressUtils() = default;

  // Writes a new archive (replacing a file of that name) holding each source
  // file as one entry named after the source's file name part. `checkValue`
  // is minizip's crcForCrypting: the CRC-32 of the content for an entry
  // written with a password, else unused. True only when the archive was
  // opened, every block written and the entries and the archive closed.
  virtual bool CompressFilesToZip(const std::string& zip_path,
                                  const std::map<std::string, int32_t>& files, std::string& error,
                                  const std::string& password);
  // The same with explicit entry names: the key is (source path, entry name);
  // an empty entry name is derived from the source path.
  virtual bool CompressFiles(const std::string& zip_path,
                             const std::map<std::pair<std::string, std::string>, int32_t>& entries,
                             std::string& error, const std::string& password);
  // Extracts an archive that satisfies `rule`; each entry is checked just
  // before it is written.
  virtual bool UnzipWithCheck(const std::string& zip_path, const std::string& dest_dir,
                              const ZipCheckRule& rule, std::string& error);
  // Extracts every entry into `dest_dir`.
  virtual bool Unzip(const std::string& zip_path, const std::string& dest_dir,
                     std::string& error);

  // Archives every regular file under `src_dir` whose name contains one of
  // `name_filters` (all files when the set is empty) as
  // "<last component of src_dir>/<relative path>".
  bool CompressDir(const std::string& src_dir, const std::string& zip_path,
                   const std::set<std::string>& name_filters, std::string& error);
  // Ends a running compression before its next block; may be called from
  // another thread.
  void Stop();

  // The first bytes of one entry, at most `limit` of them and only whole
  // 4096-byte chunks; empty on failure. Entry names match without regard to
  // letter case.
  static std::string ReadFileFromZip(const std::string& zip_path, const std::string& entry_name,
                                     uint64_t limit, std::string& error);

  bool AddFileToZip(zipFile zip, const std::string& src_path, const std::string& entry_name,
                    std::string& error, const std::string& password, int32_t check_value);
  bool WriteFileToZip(const std::string& src_path, zipFile zip, std::string& error);
  // True when `file_name` is left out: no fragment of a non-empty filter set
  // occurs in it.
  bool IsFileFiltered(const std::string& file_name, const std::set<std::string>& name_filters);
  bool CheckZipEntry(const ZipCheckRule& rule, const std::string& entry_name,
                     const unz_file_info64& info, std::string& error);
  // Writes the entry the archive is positioned on below `dest_dir`. Entry
  // names that would leave the folder (absolute, "..", a drive or stream
  // designator, an embedded NUL) are refused, every folder on the way is
  // opened without following links, and a CRC mismatch is a failure.
  bool UnzipCurrentFile(unzFile zip, const std::string& dest_dir, std::string& error);
  static std::string ReadCurrentFile(unzFile zip, uint64_t limit, std::string& error);

  // Gzip (zlib's writer, mode "wb") of one file. False when the source
  // cannot be opened or read, or the compressed file cannot be written whole.
  static bool Compress(const std::string& src_path, const std::string& dest_path,
                       std::string& error);
  // Gunzip of one file; a file not in gzip format is copied unchanged.
  // 0 done, 1 source not opened, 2 destination not opened, 3 damaged or
  // truncated source, 4 destination not written whole.
  static int32_t DecompressOneFile(const std::string& src_path, const std::string& dest_path,
                                   std::string& error);

 private:
  std::atomic<bool> stop_flag_{false};
};
