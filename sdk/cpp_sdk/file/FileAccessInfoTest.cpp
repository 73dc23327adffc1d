#include "file/FileAccessInfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>

TEST(FileAccessInfoTest, NewRecordIsEmpty) {
  FileAccessInfo info;
  EXPECT_TRUE(info.path.empty());
  EXPECT_EQ(info.fd, -1);
  EXPECT_EQ(info.stat.st_size, 0);
  EXPECT_EQ(info.stat.st_mode, 0u);
  EXPECT_EQ(info.stat.st_mtime, 0);
}

TEST(FileAccessInfoTest, LastReferenceClosesTheDescriptor) {
  auto info = std::make_shared<FileAccessInfo>();
  info->fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(info->fd, 0);
  const int fd = info->fd;
  auto second = info;
  info.reset();
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  second.reset();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}
