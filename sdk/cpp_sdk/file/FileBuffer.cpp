#include "file/FileBuffer.h"

#include <cstdlib>

void FileBuffer::Release() {
  if (data != nullptr) free(data);
  data = nullptr;
  size = 0;
}
