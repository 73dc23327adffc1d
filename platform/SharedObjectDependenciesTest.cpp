#include "platform/SharedObjectDependencies.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ScopedFd.h"
#include "support/FileFixtures.h"
#include "support/TempDir.h"

namespace {

std::optional<SharedObjectDependencies> ReadFile(const std::string& path) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid()) << path;
  return SharedObjectDependencies::Read(fd.get());
}

TEST(SharedObjectDependenciesTest, ReadsWhatAnElfFileNeeds) {
  const std::optional<SharedObjectDependencies> own = ReadFile("/proc/self/exe");
  ASSERT_TRUE(own);
  EXPECT_NE(std::find(own->needed.begin(), own->needed.end(), "libc.so.6"), own->needed.end());
}

TEST(SharedObjectDependenciesTest, RefusesWhatIsNoWholeElfFile) {
  TempDir dir;
  WriteFileBytes(dir.Sub("text"), "not an ELF file at all, but long enough to hold a header...");
  EXPECT_FALSE(ReadFile(dir.Sub("text")));
  // A library cut after its header: its section table lies past the end.
  std::ifstream library(KORVA_TEST_MODULE, std::ios::binary);
  std::string head(64, '\0');
  library.read(head.data(), static_cast<std::streamsize>(head.size()));
  WriteFileBytes(dir.Sub("cut.so"), head);
  EXPECT_FALSE(ReadFile(dir.Sub("cut.so")));
}

TEST(SharedObjectDependenciesTest, OnlyOriginFoldersAreResolved) {
  SharedObjectDependencies dependencies;
  dependencies.run_path = {"$ORIGIN", "${ORIGIN}/lib", "/usr/lib/x", "$ORIGINAL", "lib",
                           "$ORIGIN/../plugins"};
  EXPECT_EQ(dependencies.OriginFolders("/opt/korva"),
            (std::vector<std::string>{"/opt/korva", "/opt/korva/lib", "/opt/korva/../plugins"}));
}

}  // namespace
