// The stand-in for a Windows access list (a DACL: GetSecurityInfo,
// SetEntriesInAcl, SetSecurityInfo) on a POSIX.1e access control list.
//
// A list is read from a file, entries are added to it, and it is written
// back. Granting always means read, write and execute for one user or
// group; the mask is widened to let the new entry take effect and nothing
// else changes, so the owner's, the owning group's and others' rights stay
// as they were. A folder also has a default list, which everything created
// below it inherits; granting with inheritance writes the entry there too.
//
// Files are named by the path of an open descriptor, which may be an O_PATH
// descriptor, so the list changed is the one of the file that was opened.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

class AccessControlList {
 public:
  enum class Kind { kAccess, kDefault };

  // The list of the file open as `fd`. A folder without a default list
  // reads as a copy of its access list, the list its new entries would get.
  // Null with the last error set on failure.
  static std::unique_ptr<AccessControlList> Read(int fd, Kind kind);

  ~AccessControlList();
  AccessControlList(const AccessControlList&) = delete;
  AccessControlList& operator=(const AccessControlList&) = delete;

  // Adds an entry, or widens the one there, to read, write and execute.
  // False with the last error set when the list cannot take it.
  bool GrantUser(uid_t uid);
  bool GrantGroup(gid_t gid);
  // Writes the list to the file open as `fd`.
  bool Write(int fd) const;

 private:
  AccessControlList(void* acl, Kind kind) : acl_(acl), kind_(kind) {}

  bool Grant(int tag, unsigned int id);

  void* acl_;  // acl_t
  Kind kind_;
};
