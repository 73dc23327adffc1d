#include "file/FileAccessInfo.h"

#include <unistd.h>

#include <cstring>

FileAccessInfo::FileAccessInfo() { memset(&stat, 0, sizeof(stat)); }

FileAccessInfo::~FileAccessInfo() { CloseFileDescriptor(); }

void FileAccessInfo::CloseFileDescriptor() {
  if (fd != -1) close(fd);
  fd = -1;
}
