#include "platform/LastError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(LastErrorTest, MapsErrnoToWindowsCodes) {
  struct Case {
    int err;
    uint32_t code;
  } cases[] = {
      {0, ERROR_SUCCESS},          {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},    {EEXIST, ERROR_ALREADY_EXISTS},
      {EBUSY, ERROR_SHARING_VIOLATION}, {EINVAL, ERROR_INVALID_PARAMETER},
      {ENOSPC, ERROR_DISK_FULL},       {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WinErrorFromErrno(c.err), c.code) << "errno " << c.err;
  }
}

TEST(LastErrorTest, IsKeptPerThread) {
  SetLastErrorFromErrno(ENOENT);
  std::thread other([] {
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetLastError(ERROR_ACCESS_DENIED);
  });
  other.join();
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
