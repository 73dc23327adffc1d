#include "platform/OsRelease.h"

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "support/FactRoot.h"

namespace {

TEST(OsReleaseTest, ValuesAreUnquoted) {
  FactRoot root;
  root.Write("etc/os-release",
             "# comment\n"
             "NAME=Debian\n"
             "PRETTY_NAME=\"Debian \\\"GNU\\\"/Linux \\$12\"\n"
             "VERSION_ID='12'\n"
             "  ID=debian  \n"
             "no assignment\n");
  std::optional<OsRelease> release = OsRelease::Read(root.path());
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->PrettyName(), "Debian \"GNU\"/Linux $12");
  EXPECT_EQ(release->Get("VERSION_ID"), "12");
  EXPECT_EQ(release->Get("NAME"), "Debian");
  EXPECT_EQ(release->Get("ID"), "debian");
  EXPECT_EQ(release->Get("VERSION"), std::nullopt);
}

TEST(OsReleaseTest, FallsBackToUsrLibAndToTheDefaultName) {
  FactRoot root;
  root.Write("usr/lib/os-release", "PRETTY_NAME=\"From usr/lib\"\n");
  EXPECT_EQ(OsRelease::Read(root.path())->PrettyName(), "From usr/lib");
  // /etc wins as soon as it exists, even without a PRETTY_NAME.
  root.Write("etc/os-release", "NAME=Bare\n");
  EXPECT_EQ(OsRelease::Read(root.path())->PrettyName(), "Linux");
}

TEST(OsReleaseTest, NoFileIsAnError) {
  FactRoot root;
  SetLastError(0);
  EXPECT_FALSE(OsRelease::Read(root.path()).has_value());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
