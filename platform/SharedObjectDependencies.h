// What a shared object's dynamic section asks of the loader: the libraries
// it needs (DT_NEEDED) and the folders it names to find them in (DT_RUNPATH,
// else DT_RPATH), read from an open ELF file.
//
// LoadLibrary looks beside the program first; here a library that names
// "$ORIGIN" finds the staged libraries beside itself. The module loader uses
// this to check and load those before the library itself, since a library
// loaded through its verified descriptor (/proc/self/fd/N) has no usable
// $ORIGIN of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct SharedObjectDependencies {
  std::vector<std::string> needed;    // sonames, in the file's order
  std::vector<std::string> run_path;  // the run path's folders, as written

  // Null when `fd` is not a 64-bit ELF file of this machine's byte order or
  // its dynamic section cannot be read. A file without one gives empty lists.
  static std::optional<SharedObjectDependencies> Read(int fd);

  // The folders of the run path that are relative to the object's own
  // folder ("$ORIGIN" or "${ORIGIN}" at the start), resolved against
  // `origin`.
  std::vector<std::string> OriginFolders(const std::string& origin) const;
};
