// The record of the interfaces the tag programs changed, in the run folder
// ("vundo-tag-interfaces"): for each, its namespace (the file and the
// namespace's identity), its name and index, its gso_max_segs before and
// whether the daemon made its clsact qdisc. It is rewritten before an
// interface changes and after it is put back, so a daemon that was killed
// leaves the list of what it had changed, and the next start undoes it
// (InterfaceHooks::RemoveLeftovers).
//
// The daemon holds a lock beside it ("vundo-tag-interfaces.lock") while it
// runs: a second daemon on the same run folder does not start, so it cannot
// undo what a live one holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ScopedFd.h"

class TagRecord {
 public:
  struct Entry {
    std::string netns;  // empty: the daemon's own namespace
    uint64_t netnsDevice = 0;
    uint64_t netnsInode = 0;
    std::string name;
    int ifindex = 0;
    uint32_t gsoSegmentsBefore = 0;  // 0: left as it was
    bool createdQdisc = false;
  };

  // Takes the lock in `folder` (the run folder) and reads what an earlier
  // daemon left. Null, with `*error` set, when another daemon holds the
  // lock or the folder cannot be used.
  static std::unique_ptr<TagRecord> Open(const std::string& folder, std::string* error);

  // The entries the file held when it was opened: an earlier daemon's that
  // did not put its interfaces back.
  const std::vector<Entry>& left() const { return left_; }
  // Replaces the file's entries; false when it cannot be written.
  bool Save(const std::vector<Entry>& entries);

  // The identity of the network namespace file `netns` (empty: the calling
  // thread's); false when it cannot be read.
  static bool NamespaceIdentity(const std::string& netns, uint64_t* device, uint64_t* inode);

 private:
  TagRecord(ScopedFd lock, std::string path, std::vector<Entry> left)
      : lock_(std::move(lock)), path_(std::move(path)), left_(std::move(left)) {}

  const ScopedFd lock_;
  const std::string path_;
  const std::vector<Entry> left_;
};
