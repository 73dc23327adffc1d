// Whole-file replacement that readers never see half done.
//
// The new content goes to a temporary file in the same folder, is synced to
// disk and renamed (or linked) into place, so a reader (or a crash) meets
// either the old content or the new one, never a cut file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

class AtomicFile {
 public:
  // Leaves the group of the new file as the file system gives it.
  static constexpr gid_t kDefaultGroup = static_cast<gid_t>(-1);

  // Replaces (or creates) `path` with `content`. An existing file keeps its
  // mode (without group and world write) and, where the caller may set it,
  // its owner; a new file gets `new_file_mode`. On failure nothing is left
  // behind, the old file is untouched, errno holds the cause and the
  // thread's last error its Windows code.
  static bool Replace(const std::string& path, std::string_view content, mode_t new_file_mode);
  // Replaces (or creates) `path` with `content` in a file of exactly `mode`
  // (without group and world write) and, unless `group` is kDefaultGroup, of
  // that group, whatever the old file had. Mode and group are set before the
  // first byte is written, so the content is never open to more than `mode`
  // allows. A group the caller may not give leaves the caller's group.
  // Failures as for Replace.
  static bool ReplaceWithMode(const std::string& path, std::string_view content, mode_t mode,
                              gid_t group);
  // Creates `path` with `content` and `mode` only when nothing is there yet;
  // concurrent creators never see each other's partial content, and exactly
  // one of them succeeds. When the path exists: false, errno EEXIST.
  static bool CreateNew(const std::string& path, std::string_view content, mode_t mode);
};
