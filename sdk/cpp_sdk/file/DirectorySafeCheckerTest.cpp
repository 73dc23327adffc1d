#include "file/DirectorySafeChecker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "base/StringOperation.h"

namespace {

// The users' downloads rule as a regular expression, to hold the direct
// test against on short texts.
const std::string kDownloadsPattern = "(/users/)(.+)(/downloads/)";

// Runs the sensitivity test on a thread with a small stack, so that a test
// that recursed per character would crash here.
bool SensitiveOnSmallStack(const std::string& path) {
  struct Job {
    const std::string* path;
    bool result;
  } job{&path, false};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        job->result = DirectorySafeChecker::IsSensitiveSystemPath(*job->path);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(created, 0);
  if (created == 0) pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace

TEST(DirectorySafeCheckerTest, ParentDirTraversal) {
  for (const char* text : {R"(a\..\b)", "../x", R"(...\)", "a/../b", "x/../"}) {
    EXPECT_TRUE(DirectorySafeChecker(text).HasParentDirTraversal()) << text;
  }
  for (const char* text : {R"(a\..)", "...", "a..b", "..", "", "./a", "a/..b/"}) {
    EXPECT_FALSE(DirectorySafeChecker(text).HasParentDirTraversal()) << text;
  }
}

TEST(DirectorySafeCheckerTest, Roots) {
  struct Case {
    std::string text;
    bool has_root, is_root;
  } cases[] = {
      {"C:", true, true},
      {R"(C:\)", true, true},
      {"C:/", true, true},
      {"", false, true},
      {R"(C:\x)", true, false},
      {"C:x", false, false},
      {R"(\\server\share)", true, false},
      {R"(\\)", false, false},
      {R"(\\\)", true, false},
      {"ab", false, false},
      {"/usr", false, false},
      {"//server/share", false, false},
  };
  for (const Case& c : cases) {
    const DirectorySafeChecker checker(c.text);
    EXPECT_EQ(checker.HasRoot(), c.has_root) << c.text;
    EXPECT_EQ(checker.IsRoot(), c.is_root) << c.text;
  }
}

TEST(DirectorySafeCheckerTest, SensitiveSystemPaths) {
  struct Case {
    std::string path;
    bool sensitive;
  } cases[] = {
      {"/Program Files/", true},
      {"/PROGRAM FILES (X86)/", true},
      {"/Program Files", false},
      {"/Program Files/App/", false},
      {"/Users/user1/Downloads/", true},
      {"/Users/user1/Documents/Downloads/", true},
      {"/Users/../Downloads/", true},
      {"/users/\xC3\xA9/downloads/", true},
      {"/Users/user1/Downloads", false},
      {"/Users/user1/Downloads/a.txt", false},
      {"/Users/Downloads/", false},
      {"/Users//Downloads/", false},
      {"/Users///Downloads/", true},
      {"/Users/a\nb/Downloads/", false},
      {"/Users/a\rb/Downloads/", false},
      {R"(\Program Files\)", false},
      {R"(C:\Program Files\)", false},
      {R"(\Users\user1\Downloads\)", false},
      {"Program Files/", false},
      {"x/Program Files/", false},
      {"/home/user1/Downloads/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectorySafeChecker::IsSensitiveSystemPath(c.path), c.sensitive) << c.path;
    // The downloads rule agrees with its regular expression.
    if (c.path != "/Program Files/" && c.path != "/PROGRAM FILES (X86)/") {
      EXPECT_EQ(StringOperation::RegexMatch(StringOperation::ToLowerCopy(c.path),
                                            kDownloadsPattern),
                c.sensitive)
          << c.path;
    }
  }
}

TEST(DirectorySafeCheckerTest, LongPathsNeitherOverflowNorQualify) {
  const std::string prefix = "/Users/";
  const std::string suffix = "/Downloads/";
  const std::string longest =
      prefix + std::string(4096 - prefix.size() - suffix.size(), 'a') + suffix;
  ASSERT_EQ(longest.size(), 4096u);
  EXPECT_TRUE(SensitiveOnSmallStack(longest));

  const std::string too_long = prefix + std::string(4097 - prefix.size() - suffix.size(), 'a') +
                               suffix;
  EXPECT_FALSE(SensitiveOnSmallStack(too_long));
  EXPECT_FALSE(SensitiveOnSmallStack(prefix + std::string(1 << 20, 'a') + suffix));
}
