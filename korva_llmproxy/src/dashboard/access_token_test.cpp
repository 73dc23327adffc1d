#include "dashboard/access_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/FileFixtures.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva::dashboard {
namespace {

class AccessTokenTest : public testing::Test {
 protected:
  mode_t Mode(const std::string& path) {
    struct stat info;
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  const std::string path_ = dir_.path() + "/state/llmproxy/dashboard.token";
};

TEST_F(AccessTokenTest, IsMadeOnceIntoAnOwnerOnlyFileAndKept) {
  ASSERT_EQ(access_token_path(), path_);
  const AccessToken made = load_access_token(path_);
  ASSERT_EQ(made.error, "");
  EXPECT_EQ(made.token.size(), 64u);
  EXPECT_EQ(made.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(path_), made.token + "\n");
  EXPECT_TRUE(S_ISREG(Mode(path_)));
  EXPECT_EQ(Mode(path_) & 0777, 0600u);
  EXPECT_EQ(Mode(dir_.path() + "/state/llmproxy") & 0777, 0700u);
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, geteuid());

  // A later start reads the same token; another install has its own.
  EXPECT_EQ(load_access_token(path_).token, made.token);
  TempDir other;
  EXPECT_NE(load_access_token(other.path() + "/dashboard.token").token, made.token);
  // Nothing but the token file is left in the folder.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/state/llmproxy")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(AccessTokenTest, AFileThatIsNoOwnerOnlyTokenIsReplacedNotFollowed) {
  const std::string outside = dir_.path() + "/outside";
  WriteFileBytes(outside, std::string(64, 'a') + "\n");
  chmod(outside.c_str(), 0600);
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"empty (a crash while writing)", [&] { WriteFileBytes(path_, ""); }},
      {"not a token", [&] { WriteFileBytes(path_, "hello\n"); }},
      {"readable by others", [&] {
         WriteFileBytes(path_, std::string(64, 'b') + "\n");
         chmod(path_.c_str(), 0644);
       }},
      {"a link", [&] { std::filesystem::create_symlink(outside, path_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(dir_.path() + "/state/llmproxy");
    std::filesystem::remove(path_);
    c.plant();
    const AccessToken token = load_access_token(path_);
    ASSERT_EQ(token.error, "");
    EXPECT_NE(token.token, std::string(64, 'a'));
    EXPECT_NE(token.token, std::string(64, 'b'));
    EXPECT_EQ(ReadFileBytes(path_), token.token + "\n");
    EXPECT_TRUE(S_ISREG(Mode(path_)));
    EXPECT_EQ(Mode(path_) & 0777, 0600u);
  }
  EXPECT_EQ(ReadFileBytes(outside), std::string(64, 'a') + "\n");
}

TEST_F(AccessTokenTest, AFolderThatCannotBeMadeIsTheError) {
  std::filesystem::create_directories(dir_.path() + "/state");
  WriteFileBytes(dir_.path() + "/state/llmproxy", "a file");
  const AccessToken token = load_access_token(path_);
  EXPECT_EQ(token.token, "");
  EXPECT_EQ(token.error.rfind("cannot create " + dir_.path() + "/state/llmproxy", 0), 0u) << token.error;
}

TEST(TokenMatchesTest, OnlyTheWholeTokenMatches) {
  const std::string token(64, 'c');
  EXPECT_TRUE(token_matches(token, token));
  EXPECT_FALSE(token_matches(token.substr(1), token));
  EXPECT_FALSE(token_matches(token + "c", token));
  EXPECT_FALSE(token_matches(std::string(63, 'c') + "d", token));
  EXPECT_FALSE(token_matches("", token));
  EXPECT_FALSE(token_matches("", ""));
}

}  // namespace
}  // namespace korva::dashboard
