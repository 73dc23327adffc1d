// Whole-file replacement that readers never see half done.
//
// The new content goes to a temporary file in the same folder, is synced to
// disk and renamed over the old file, so a reader (or a crash) meets either
// the old content or the new one, never a cut file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

class AtomicFile {
 public:
  // Replaces (or creates) `path` with `content`. An existing file keeps its
  // mode (without group and world write) and, where the caller may set it,
  // its owner; a new file gets `new_file_mode`. On failure nothing is left
  // behind, the old file is untouched, errno holds the cause and the
  // thread's last error its Windows code.
  static bool Replace(const std::string& path, std::string_view content, mode_t new_file_mode);
};
