#include "file/FileReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/FileFixtures.h"
#include "support/TempDir.h"

namespace {

constexpr uint32_t kChunk = 262144;

std::u16string Wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

// A file of `size` bytes that takes no disk space.
void MakeSparseFile(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
}

// Reads until Read answers 0 and returns the total.
uint64_t ReadThrough(FileReader& reader, std::vector<char>& chunk) {
  uint64_t total = 0;
  while (uint32_t got = reader.Read(chunk.data(), static_cast<uint32_t>(chunk.size()))) {
    total += got;
  }
  return total;
}

}  // namespace

TEST(FileReaderTest, ReadsAWholeFileInChunks) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>(i * 7));
  WriteFileBytes(dir.Sub("f"), content);

  FileReader reader(Wide(dir.Sub("f")));
  ASSERT_NE(reader.handle, FileReader::kInvalidHandle);
  EXPECT_EQ(reader.size, content.size());
  std::string read_back;
  std::vector<char> chunk(4096);
  while (uint32_t got = reader.Read(chunk.data(), 4096)) read_back.append(chunk.data(), got);
  EXPECT_EQ(read_back, content);
  EXPECT_EQ(reader.position, content.size());
  EXPECT_FALSE(reader.CapReached());

  reader.Close();
  EXPECT_EQ(reader.handle, FileReader::kInvalidHandle);
  EXPECT_EQ(reader.size, 0u);
  EXPECT_EQ(reader.position, 0u);
  EXPECT_EQ(reader.Read(chunk.data(), 4096), 0u);
  reader.Close();
}

TEST(FileReaderTest, NothingToRead) {
  TempDir dir;
  WriteFileBytes(dir.Sub("empty"), "");
  WriteFileBytes(dir.Sub("data"), "data");
  char buffer[16];

  FileReader empty(Wide(dir.Sub("empty")));
  EXPECT_NE(empty.handle, FileReader::kInvalidHandle);
  EXPECT_EQ(empty.Read(buffer, sizeof(buffer)), 0u);

  for (const std::u16string& path : {std::u16string(), Wide(dir.Sub("missing"))}) {
    FileReader reader(path);
    EXPECT_EQ(reader.handle, FileReader::kInvalidHandle);
    EXPECT_EQ(reader.Read(buffer, sizeof(buffer)), 0u);
    reader.Close();
  }

  FileReader data(Wide(dir.Sub("data")));
  EXPECT_EQ(data.Read(nullptr, sizeof(buffer)), 0u);
  EXPECT_EQ(data.Read(buffer, 0), 0u);
  EXPECT_EQ(data.Read(buffer, sizeof(buffer)), 4u);
  data.Close();
}

// Reads stop once more than 1 GiB has been read: the last read starts at
// exactly 1 GiB and the caller can tell that the file was cut.
TEST(FileReaderTest, StopsAfterTheCapOnA2GiBFile) {
  TempDir dir;
  const uint64_t size = 2ull << 30;
  MakeSparseFile(dir.Sub("big"), size);

  FileReader reader(Wide(dir.Sub("big")));
  ASSERT_NE(reader.handle, FileReader::kInvalidHandle);
  EXPECT_EQ(reader.size, size);
  std::vector<char> chunk(kChunk);
  EXPECT_EQ(ReadThrough(reader, chunk), FileReader::kReadCap + kChunk);
  EXPECT_TRUE(reader.CapReached());
  reader.Close();
  EXPECT_TRUE(reader.CapReached());
}

// Sizes are 64-bit: files at and past 4 GiB are neither empty nor tiny.
TEST(FileReaderTest, SizesPast4GiB) {
  TempDir dir;
  std::vector<char> chunk(kChunk);
  for (uint64_t size : {4ull << 30, (4ull << 30) + 10}) {
    MakeSparseFile(dir.Sub("huge"), size);
    FileReader reader(Wide(dir.Sub("huge")));
    EXPECT_EQ(reader.size, size);
    EXPECT_EQ(reader.Read(chunk.data(), kChunk), kChunk);
    EXPECT_EQ(reader.Read(chunk.data(), kChunk), kChunk);
    EXPECT_FALSE(reader.CapReached());
    reader.Close();
  }
}
