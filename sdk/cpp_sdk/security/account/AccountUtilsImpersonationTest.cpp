#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadImpersonation.h"
#include "platform/UserToken.h"
#include "security/account/AccountUtils.h"
#include "security/account/ScopedImpersonation.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

// Creates the file and returns the uid that owns it.
uid_t CreateOwned(const std::string& path) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return static_cast<uid_t>(-1);
  struct stat st;
  fstat(fd, &st);
  close(fd);
  return st.st_uid;
}

std::vector<gid_t> SortedThreadGroups() {
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  std::sort(groups.begin(), groups.end());
  return groups;
}

uid_t ThreadFsUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }

// The session user is `nobody` (the fixed session); no logind or utmp
// session is read. Files go into a folder that nobody may write.
class ImpersonationTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "impersonation takes root";
    std::optional<UserToken> token = UserToken::ForName("nobody");
    ASSERT_TRUE(token.has_value());
    nobody_ = *token;
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  }

  TempDir dir_;
  ScopedEnv system_root_{"KORVA_SYSTEM_ROOT", dir_.Sub("no-sessions")};
  ScopedEnv fixed_user_{"KORVA_SESSION_USER", "nobody"};
  UserToken nobody_;
};

TEST_F(ImpersonationTest, OnlyTheCallingThreadActsAsTheSessionUser) {
  const std::vector<gid_t> own_groups = SortedThreadGroups();
  // The other thread runs already, and creates its file while this one
  // impersonates.
  std::promise<void> go;
  uid_t other_owner = 0;
  std::vector<gid_t> other_groups;
  std::thread other([&, started = go.get_future()]() mutable {
    started.wait();
    other_owner = CreateOwned(dir_.Sub("other"));
    other_groups = SortedThreadGroups();
  });
  ASSERT_TRUE(AccountUtils::ImpersonateLoggedUser());
  EXPECT_TRUE(ThreadImpersonation::IsImpersonating());
  go.set_value();
  other.join();
  EXPECT_EQ(CreateOwned(dir_.Sub("mine")), nobody_.uid);
  EXPECT_EQ(other_owner, 0u);
  std::vector<gid_t> nobody_groups = *nobody_.Groups();
  std::sort(nobody_groups.begin(), nobody_groups.end());
  EXPECT_EQ(SortedThreadGroups(), nobody_groups);
  EXPECT_EQ(other_groups, own_groups);

  ASSERT_TRUE(AccountUtils::RevertImpersonation());
  EXPECT_FALSE(ThreadImpersonation::IsImpersonating());
  EXPECT_EQ(CreateOwned(dir_.Sub("after")), 0u);
  EXPECT_EQ(SortedThreadGroups(), own_groups);
}

TEST_F(ImpersonationTest, AThreadStartedWhileImpersonatingCanRevert) {
  const std::vector<gid_t> own_groups = SortedThreadGroups();
  ASSERT_TRUE(AccountUtils::ImpersonateLoggedUser());
  std::thread child([&] {
    // Linux threads start with their creator's credentials.
    EXPECT_TRUE(ThreadImpersonation::IsImpersonating());
    EXPECT_TRUE(AccountUtils::RevertImpersonation());
    EXPECT_EQ(CreateOwned(dir_.Sub("child")), 0u);
    EXPECT_EQ(SortedThreadGroups(), own_groups);
  });
  child.join();
  EXPECT_EQ(CreateOwned(dir_.Sub("mine")), nobody_.uid);
  EXPECT_TRUE(AccountUtils::RevertImpersonation());
}

TEST_F(ImpersonationTest, ScopeRevertsOnLeaving) {
  {
    ScopedImpersonation as_user;
    ASSERT_TRUE(as_user.impersonated());
    EXPECT_EQ(ThreadFsUid(), nobody_.uid);
  }
  EXPECT_EQ(ThreadFsUid(), 0u);
  EXPECT_EQ(CreateOwned(dir_.Sub("after")), 0u);
}

TEST_F(ImpersonationTest, WithoutASessionTheThreadStaysAsItWas) {
  ScopedEnv no_user("KORVA_SESSION_USER", "");
  LogCapture log;
  EXPECT_FALSE(AccountUtils::ImpersonateLoggedUser());
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "WTSQueryUserToken failed,lastError 1008")) << log.Dump();
  EXPECT_FALSE(ThreadImpersonation::IsImpersonating());
  EXPECT_EQ(ThreadFsUid(), 0u);
  EXPECT_EQ(CreateOwned(dir_.Sub("file")), 0u);
  // Reverting a thread that does not impersonate changes nothing.
  EXPECT_TRUE(AccountUtils::RevertImpersonation());
}

TEST_F(ImpersonationTest, ACallerOtherThanRootIsRefused) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child becomes nobody, the session's own user, and still may not
    // take the session's token.
    if (setgroups(0, nullptr) != 0 || setgid(nobody_.gid) != 0 || setuid(nobody_.uid) != 0) {
      _exit(2);
    }
    LogCapture log;
    bool impersonated = AccountUtils::ImpersonateLoggedUser();
    bool logged = log.Has(KORVA_LOG_WARN, "WTSQueryUserToken failed,lastError 1314");
    _exit(!impersonated && logged ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
