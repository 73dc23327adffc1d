// A registry hive on disk: the file that holds its tree and the lock file
// its writers hold.
//
// The tree file is only ever replaced whole (AtomicFile: a temporary file,
// fsync, rename), so readers take no lock and always meet one complete
// version, and a crash in the middle of a write leaves the old tree or the
// new one. Writers take an exclusive flock on the lock file, which they open
// for writing: one read-change-write at a time, across threads and
// processes, and a caller who may not write the hive cannot take its lock
// and gets ERROR_ACCESS_DENIED.
//
// Results are Windows error codes: ERROR_BADDB for a file that is not a
// valid hive, the code of errno for a failed system call.
//
// A tree file that does not parse (cut, overwritten) is, for a hive of the
// store's own (kSetAside), renamed under the lock to
// "<file>.broken-<UTC time>" and kept there, and the broken-hive notice
// says so with both paths; the call that met it still fails with
// ERROR_BADDB, so its caller knows what it read is gone, and later calls
// find an empty hive. A caller that may not take the lock leaves the file
// where it is. Without kSetAside (a hive file someone else owns) the file is
// only refused.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/RegistryKeyNode.h"

class RegistryHiveFile {
 public:
  // Edits the tree; `changed` says whether it must be written back. A
  // result other than ERROR_SUCCESS leaves the file as it was.
  using Change = std::function<uint32_t(RegistryKeyNode& tree, bool& changed)>;

  enum class Broken { kRefuse, kSetAside };
  // Told of each tree file set aside: its path and where it now is.
  using BrokenNotice = void (*)(const std::string& path, const std::string& aside);

  RegistryHiveFile(std::string tree_path, std::string lock_path, Broken broken = Broken::kRefuse)
      : tree_path_(std::move(tree_path)), lock_path_(std::move(lock_path)), broken_(broken) {}

  // The process's notice (by default a line on stderr); null restores it.
  static void SetBrokenNotice(BrokenNotice notice);

  const std::string& tree_path() const { return tree_path_; }

  // The tree as it is now. A missing file is an empty hive whose root key is
  // named `empty_name`.
  uint32_t Read(const std::u16string& empty_name, RegistryKeyNode* tree) const;
  // Reads, changes and writes back the tree under the lock. The lock's
  // folder must exist; a new lock or tree file gets `mode`.
  uint32_t Update(const std::u16string& empty_name, mode_t mode, const Change& change) const;
  // Deletes the tree file and then the lock file, holding the lock.
  uint32_t Remove() const;
  // Whether the caller could take the lock and replace the tree: write and
  // search rights on the folders involved and on an existing lock file.
  bool MayWrite() const;

  // Write and search rights on `folder`, or, while it is still to be made,
  // on its nearest existing ancestor.
  static bool MayWriteIn(std::string folder);

  // A valid hive file as a tree; ERROR_FILE_NOT_FOUND when it is missing.
  static uint32_t ReadTree(const std::string& path, RegistryKeyNode* tree);

 private:
  // Under the lock: the tree, a broken one set aside when so configured.
  uint32_t ReadLocked(const std::u16string& empty_name, RegistryKeyNode* tree) const;
  // Under the lock: renames a tree file that still does not parse.
  void SetAsideIfBroken() const;

  std::string tree_path_;
  std::string lock_path_;
  Broken broken_;
};
