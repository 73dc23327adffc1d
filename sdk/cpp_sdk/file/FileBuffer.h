// A malloc'ed block of file data and its size, such as the buffer of
// FileUtils::ReadAllByteFromFile.
#pragma once

#include <cstddef>

struct FileBuffer {
  char* data = nullptr;
  size_t size = 0;

  // Frees the data when there is any and sets both fields to zero.
  void Release();
};
