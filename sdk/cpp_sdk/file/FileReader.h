// Sequential reads of one file in chunks the caller sizes, such as the file
// digests of the crypto utilities:
//
//   FileReader reader(path);
//   if (reader.handle == FileReader::kInvalidHandle) ...
//   while (uint32_t n = reader.Read(chunk, sizeof(chunk))) ...
//   reader.Close();
//
// No read starts once more than 1 GiB has been read; CapReached tells the
// caller that the file went on past that point. Readers that must see the
// whole file, such as digests, ask for kNoReadCap.
#pragma once

#include <cstdint>
#include <string>

class FileReader {
 public:
  static constexpr int kInvalidHandle = -1;
  // A read starts only while no more than this many bytes have been read.
  static constexpr uint64_t kReadCap = 1073741824;
  static constexpr uint64_t kNoReadCap = UINT64_MAX;

  // Opens an existing file for reading and takes its size; an empty path or
  // a failed open leaves `handle` invalid and every Read answers 0.
  explicit FileReader(const std::u16string& path);
  // The same with another cap on the bytes read before a read may start.
  FileReader(const std::u16string& path, uint64_t read_cap);
  // Closes the file when Close was not called.
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads up to `count` bytes into `buffer`; the count of bytes read, 0 at
  // the end of the file, past the cap, after Close or on failure.
  uint32_t Read(void* buffer, uint32_t count);
  // Closes the file and clears size and position; harmless when repeated.
  void Close();
  // True once a Read was refused at the cap with bytes of the file left
  // unread; Close keeps the answer.
  bool CapReached() const { return cap_reached_; }

  uint64_t size = 0;      // the file's size when it was opened
  uint64_t position = 0;  // bytes read so far
  int handle = kInvalidHandle;

 private:
  uint64_t read_cap_ = kReadCap;
  bool cap_reached_ = false;
};
