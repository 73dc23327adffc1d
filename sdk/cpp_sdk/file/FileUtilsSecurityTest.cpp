#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/StringOperation.h"
#include "file/FileUtils.h"
#include "platform/ProgramGroup.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& text) { return StringOperation::Utf8ToWString(text); }

uid_t Nobody() { return getpwnam("nobody")->pw_uid; }

// The rights ("rwx", "r-x", ...) a list of the file gives the named user
// (ACL_USER) or group (ACL_GROUP), or empty when it names them nowhere.
std::string AclRights(const std::string& path, acl_type_t type, acl_tag_t tag, unsigned int id) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (acl == nullptr) return std::string();
  std::string rights;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t entry_tag;
    acl_get_tag_type(entry, &entry_tag);
    if (entry_tag != tag) continue;
    void* qualifier = acl_get_qualifier(entry);
    const unsigned int entry_id = *static_cast<unsigned int*>(qualifier);
    acl_free(qualifier);
    if (entry_id != id) continue;
    acl_permset_t permset;
    acl_get_permset(entry, &permset);
    rights = std::string(acl_get_perm(permset, ACL_READ) == 1 ? "r" : "-") +
             (acl_get_perm(permset, ACL_WRITE) == 1 ? "w" : "-") +
             (acl_get_perm(permset, ACL_EXECUTE) == 1 ? "x" : "-");
  }
  acl_free(acl);
  return rights;
}

// A folder with a file, a folder, links to both and a dangling link.
struct Tree {
  Tree() {
    WriteFileBytes(file, "data");
    fs::create_directory(dir);
    fs::create_symlink(file, file_link);
    fs::create_symlink(dir, dir_link);
    fs::create_symlink(tmp.Sub("nowhere"), dangling);
  }
  TempDir tmp;
  std::string file = tmp.Sub("file");
  std::string dir = tmp.Sub("dir");
  std::string file_link = tmp.Sub("file-link");
  std::string dir_link = tmp.Sub("dir-link");
  std::string dangling = tmp.Sub("dangling");
};

TEST(FileUtilsSecurityTest, SymbolicLinks) {
  Tree tree;
  FileUtils utils;
  LogCapture log;
  EXPECT_FALSE(utils.IsSymbolicLinkPath(tree.file));
  EXPECT_FALSE(utils.IsSymbolicLinkPath(tree.dir));
  EXPECT_TRUE(utils.IsSymbolicLinkPath(tree.file_link));
  EXPECT_TRUE(utils.IsSymbolicLinkPath(tree.dir_link));
  EXPECT_TRUE(utils.IsSymbolicLinkPath(tree.dangling));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(utils.IsSymbolicLinkPath(tree.tmp.Sub("missing")));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN,
                      "FileUtils::IsSymbolicLinkPath " + tree.tmp.Sub("missing") +
                          " is an invalid path"));
}

TEST(FileUtilsSecurityTest, ReadingTheOwner) {
  Tree tree;
  FileUtils utils;
  LogCapture log;
  std::string sid;
  EXPECT_EQ(utils.GetFileOwner(tree.file, sid), 0u);
  EXPECT_EQ(sid, AccountSid{geteuid()}.ToString());
  if (geteuid() == 0) {
    EXPECT_EQ(sid, "S-1-5-18");
  }
  sid = "untouched";
  EXPECT_EQ(utils.GetFileOwner(tree.dir, sid), 5u);
  EXPECT_EQ(utils.GetFileOwner(tree.tmp.Sub("missing"), sid), 2u);
  EXPECT_EQ(sid, "untouched");

  EXPECT_EQ(utils.GetFileOwner(tree.file), getpwuid(geteuid())->pw_name);
  EXPECT_EQ(utils.GetFileOwner(tree.tmp.Sub("missing")), "");
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "File not exists, file: " + tree.tmp.Sub("missing")));
  EXPECT_EQ(utils.GetFileOwner(tree.dir), "");
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "Create file handle failed, errorCode: 5"));
}

TEST(FileUtilsSecurityTest, ChangingTheOwnerToNobodyAndBack) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
  Tree tree;
  FileUtils utils;
  LogCapture log;
  EXPECT_TRUE(utils.ChangeFileOwner(tree.file, "nobody"));
  EXPECT_EQ(OwnerOf(tree.file), Nobody());
  EXPECT_EQ(utils.GetFileOwner(tree.file), "nobody");
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                      "Change file owner success, file: " + tree.file + ", owner: nobody."));
  EXPECT_TRUE(utils.ChangeFileOwner(tree.file, "root"));
  EXPECT_EQ(OwnerOf(tree.file), 0u);

  // A link is refused; neither it nor its target changes.
  EXPECT_FALSE(utils.ChangeFileOwner(tree.file_link, "nobody"));
  EXPECT_EQ(OwnerOf(tree.file_link), 0u);
  EXPECT_EQ(OwnerOf(tree.file), 0u);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "ChangeFileOwner filepath(" + tree.file_link +
                                           ") is SymbolicLinkPath, not change file owner"));
  EXPECT_FALSE(utils.ChangeFileOwner(tree.dangling, "nobody"));

  // The owner of a folder can change as well.
  EXPECT_TRUE(utils.ChangeFileOwner(tree.dir, "nobody"));
  EXPECT_EQ(OwnerOf(tree.dir), Nobody());

  // ForceChangeFileOwner gives a link itself, never its target.
  EXPECT_TRUE(FileUtils::ForceChangeFileOwner(U16(tree.file_link), AccountSid{Nobody()}));
  EXPECT_EQ(OwnerOf(tree.file_link), Nobody());
  EXPECT_EQ(OwnerOf(tree.file), 0u);
  EXPECT_TRUE(FileUtils::ForceChangeFileOwner(U16(tree.file), AccountSid{Nobody()}));
  EXPECT_EQ(OwnerOf(tree.file), Nobody());
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "ForceChangeFileOwner: successfully changed owner for " +
                                          tree.file));
}

TEST(FileUtilsSecurityTest, OwnerChangesThatAreRefused) {
  Tree tree;
  FileUtils utils;
  LogCapture log;
  EXPECT_FALSE(utils.ChangeFileOwner(tree.tmp.Sub("missing"), "nobody"));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(utils.ChangeFileOwner(tree.file, "korva-no-such-account"));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "Get owner sid failed, owner: korva-no-such-account"));
  EXPECT_FALSE(FileUtils::ForceChangeFileOwner(U16(tree.tmp.Sub("missing")), AccountSid{0}));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "ForceChangeFileOwner: SetNamedSecurityInfoW failed, error: 2"));
}

TEST(FileUtilsSecurityTest, GroupsAreLeftAsTheyAre) {
  Tree tree;
  FileUtils utils;
  LogCapture log;
  struct stat before;
  ASSERT_EQ(stat(tree.file.c_str(), &before), 0);
  EXPECT_TRUE(utils.ChangeFileGroup(tree.file, "nogroup"));
  struct stat after;
  ASSERT_EQ(stat(tree.file.c_str(), &after), 0);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_FALSE(utils.ChangeFileGroup(tree.file_link, "nogroup"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "ChangeFileGroup filepath(" + tree.file_link +
                                           ") is SymbolicLinkPath, not change file owner"));
}

TEST(FileUtilsSecurityTest, Privileges) {
  LogCapture log;
  EXPECT_TRUE(FileUtils::TakeSecurityPriv(u"SeRestorePrivilege"));
  EXPECT_TRUE(FileUtils::TakeSecurityPriv(u"SeTakeOwnershipPrivilege"));
  EXPECT_FALSE(FileUtils::TakeSecurityPriv(u"SeNoSuchPrivilege"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Preset privilege failed"));
}

TEST(FileUtilsSecurityTest, GrantSystemAccessAddsAnEntryForRoot) {
  Tree tree;
  LogCapture log;
  EXPECT_TRUE(FileUtils::GrantSystemAccessWithOwnership(U16(tree.file)));
  EXPECT_EQ(AclRights(tree.file, ACL_TYPE_ACCESS, ACL_USER, 0), "rwx");
  EXPECT_EQ(ReadFileBytes(tree.file), "data");
  EXPECT_EQ(PermissionsOf(tree.file) & S_IWOTH, 0);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                      "[GrantSystemAccessWithOwnership]: successfully added SYSTEM permission for " +
                          tree.file));

  EXPECT_FALSE(FileUtils::GrantSystemAccessWithOwnership(U16(tree.tmp.Sub("missing"))));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "[GrantSystemAccessWithOwnership]: GetNamedSecurityInfo failed, error: 2"));
  // A link has no list of its own, and its target is not reached through it.
  EXPECT_FALSE(FileUtils::GrantSystemAccessWithOwnership(U16(tree.dir_link)));
  EXPECT_EQ(AclRights(tree.dir, ACL_TYPE_ACCESS, ACL_USER, 0), "");
}

TEST(FileUtilsSecurityTest, AllUsersAccessIsAnInheritedGroupEntryNeverWorldWrite) {
  Tree tree;
  const gid_t group = getgrnam("nogroup")->gr_gid;
  ScopedEnv setting(ProgramGroup::kSettingName, "nogroup");
  LogCapture log;
  chmod(tree.dir.c_str(), 0755);
  ASSERT_TRUE(FileUtils::ChangePermissionWithAllUsersFullACL(U16(tree.dir)));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                      "ChangePermissionWithAllUsersFullACL finish:" + tree.dir + " res:1"));
  EXPECT_EQ(AclRights(tree.dir, ACL_TYPE_ACCESS, ACL_GROUP, group), "rwx");
  EXPECT_EQ(AclRights(tree.dir, ACL_TYPE_DEFAULT, ACL_GROUP, group), "rwx");
  EXPECT_EQ(PermissionsOf(tree.dir) & S_IWOTH, 0);

  // What is created below inherits the entry, and others still cannot write.
  const std::string below = tree.dir + "/new";
  WriteFileBytes(below, "x");
  fs::create_directory(tree.dir + "/sub");
  EXPECT_EQ(AclRights(below, ACL_TYPE_ACCESS, ACL_GROUP, group), "rwx");
  EXPECT_EQ(AclRights(tree.dir + "/sub", ACL_TYPE_DEFAULT, ACL_GROUP, group), "rwx");
  EXPECT_EQ(PermissionsOf(below) & S_IWOTH, 0);
  EXPECT_EQ(PermissionsOf(tree.dir + "/sub") & S_IWOTH, 0);

  // A file gets the access entry; a second grant changes nothing more.
  ASSERT_TRUE(FileUtils::ChangePermissionWithAllUsersFullACL(U16(tree.file)));
  ASSERT_TRUE(FileUtils::ChangePermissionWithAllUsersFullACL(U16(tree.file)));
  EXPECT_EQ(AclRights(tree.file, ACL_TYPE_ACCESS, ACL_GROUP, group), "rwx");
}

TEST(FileUtilsSecurityTest, AllUsersAccessRefusesMissingPathsAndLinks) {
  Tree tree;
  LogCapture log;
  EXPECT_FALSE(FileUtils::ChangePermissionWithAllUsersFullACL(U16(tree.tmp.Sub("missing"))));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Change users ACL failed,create file(" +
                                           tree.tmp.Sub("missing") + ") failed:2"));
  EXPECT_FALSE(FileUtils::ChangePermissionWithAllUsersFullACL(U16(tree.dir_link)));
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_INFO, "ChangePermissionWithAllUsersFullACL finish:"));
  EXPECT_EQ(AclRights(tree.dir, ACL_TYPE_DEFAULT, ACL_GROUP, getegid()), "");
}

}  // namespace
