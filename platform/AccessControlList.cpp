#include "platform/AccessControlList.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/LastError.h"

namespace {

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

acl_type_t TypeOf(AccessControlList::Kind kind) {
  return kind == AccessControlList::Kind::kAccess ? ACL_TYPE_ACCESS : ACL_TYPE_DEFAULT;
}

bool Fail() {
  SetLastErrorFromErrno(errno);
  return false;
}

// The entry of `tag` and `id` in `acl`, or null.
acl_entry_t FindEntry(acl_t acl, acl_tag_t tag, unsigned int id) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t entry_tag;
    if (acl_get_tag_type(entry, &entry_tag) != 0 || entry_tag != tag) continue;
    void* qualifier = acl_get_qualifier(entry);
    if (qualifier == nullptr) continue;
    const unsigned int entry_id = tag == ACL_USER ? *static_cast<uid_t*>(qualifier)
                                                  : *static_cast<gid_t*>(qualifier);
    acl_free(qualifier);
    if (entry_id == id) return entry;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<AccessControlList> AccessControlList::Read(int fd, Kind kind) {
  const std::string path = FdPath(fd);
  acl_t acl = acl_get_file(path.c_str(), TypeOf(kind));
  if (acl == nullptr) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  if (kind == Kind::kDefault && acl_entries(acl) == 0) {
    acl_free(acl);
    acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
  }
  return std::unique_ptr<AccessControlList>(new AccessControlList(acl, kind));
}

AccessControlList::~AccessControlList() { acl_free(acl_); }

bool AccessControlList::GrantUser(uid_t uid) { return Grant(ACL_USER, uid); }

bool AccessControlList::GrantGroup(gid_t gid) { return Grant(ACL_GROUP, gid); }

bool AccessControlList::Grant(int tag, unsigned int id) {
  acl_t acl = static_cast<acl_t>(acl_);
  acl_entry_t entry = FindEntry(acl, tag, id);
  if (entry == nullptr) {
    if (acl_create_entry(&acl, &entry) != 0) return Fail();
    acl_ = acl;
    uid_t uid = id;
    gid_t gid = id;
    if (acl_set_tag_type(entry, tag) != 0 ||
        acl_set_qualifier(entry, tag == ACL_USER ? static_cast<const void*>(&uid)
                                                 : static_cast<const void*>(&gid)) != 0) {
      return Fail();
    }
  }
  acl_permset_t permset;
  if (acl_get_permset(entry, &permset) != 0 || acl_add_perm(permset, ACL_READ) != 0 ||
      acl_add_perm(permset, ACL_WRITE) != 0 || acl_add_perm(permset, ACL_EXECUTE) != 0 ||
      acl_set_permset(entry, permset) != 0 || acl_calc_mask(&acl) != 0) {
    return Fail();
  }
  acl_ = acl;
  return true;
}

bool AccessControlList::Write(int fd) const {
  if (acl_set_file(FdPath(fd).c_str(), TypeOf(kind_), static_cast<acl_t>(acl_)) != 0) {
    return Fail();
  }
  return true;
}
