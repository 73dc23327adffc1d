#include "module_defs/module_file_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/RuntimeFolders.h"
#include "support/FileFixtures.h"
#include "support/TempDir.h"

namespace korva {
namespace {

TEST(ModuleFileLookupTest, ProductFolderThenProgramFolderThenTheNameAsWritten) {
  TempDir product;
  const std::string name = "lookup-" + std::to_string(getpid()) + ".so";
  const std::string beside_program = RuntimeFolders::ProgramRoot() + "/" + name;
  WriteFileBytes(beside_program, "x");

  EXPECT_EQ(lookup_module_file(product.path(), name), beside_program);
  EXPECT_EQ(lookup_module_file("", name), beside_program);
  WriteFileBytes(product.Sub(name), "x");
  EXPECT_EQ(lookup_module_file(product.path(), name), product.Sub(name));
  std::filesystem::remove(beside_program);

  EXPECT_EQ(lookup_module_file(product.path(), "libmissing.so"), "libmissing.so");
  EXPECT_EQ(lookup_module_file("", "/opt/lib/libmissing.so"), "/opt/lib/libmissing.so");
  // Handed on as written, a folder part would be looked up in the current
  // folder.
  EXPECT_EQ(lookup_module_file(product.path(), "lib/libmissing.so"), "");
  std::filesystem::create_directory(product.Sub("lib"));
  WriteFileBytes(product.Sub("lib/libfound.so"), "x");
  EXPECT_EQ(lookup_module_file(product.path(), "lib/libfound.so"), product.Sub("lib/libfound.so"));
  // A folder of that name is no file.
  EXPECT_EQ(lookup_module_file(product.path(), "lib"), "lib");
}

}  // namespace
}  // namespace korva
