// Copying one regular file through descriptors: the building block of the
// FileUtils copy and move operations. Results are 0 or an errno value.
#pragma once

#include <string>

// Opens the regular file `src_name` inside `src_dir` (AT_FDCWD for a path)
// for reading; without `follow_link` a link there fails with ELOOP.
// Returns the descriptor, or -1 with errno set; anything but a regular file
// fails with EISDIR (a folder) or EINVAL.
int OpenRegularFileAt(int src_dir, const std::string& src_name, bool follow_link);

// Copies the content of `src_fd` into `dst_fd` from the start, gives the
// target the source's permission bits without group and world write, and
// truncates it to the copied length.
int CopyFileContent(int src_fd, int dst_fd);

// Copies onto `dst_name` inside `dst_dir`, created or overwritten. The
// source itself as target is refused (EBUSY) before anything is truncated.
int CopyFileAt(int src_dir, const std::string& src_name, int dst_dir, const std::string& dst_name,
               bool follow_links);
