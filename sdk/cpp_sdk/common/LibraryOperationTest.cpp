#include "common/LibraryOperation.h"

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using GetClassObjectFn = void* (*)(const char*);

TEST(LibraryOperationTest, OpensResolvesAndClosesALibrary) {
  HMODULE module = LibraryOperation::OpenLibrary(KORVA_TEST_MODULE);
  ASSERT_NE(module, nullptr);
  auto get_class_object =
      reinterpret_cast<GetClassObjectFn>(LibraryOperation::GetFuncAddress(module, "GetClassObject"));
  ASSERT_NE(get_class_object, nullptr);
  EXPECT_STREQ(static_cast<const char*>(get_class_object("korva-test-module")),
               "korva test module");
  EXPECT_EQ(get_class_object("another-module"), nullptr);
  EXPECT_TRUE(LibraryOperation::CloseLibrary(module));
}

TEST(LibraryOperationTest, MissingLibraryIsLoggedWithTheLoaderCode) {
  TempDir dir;
  std::string path = dir.Sub("libmissing.so");
  LogCapture log;
  EXPECT_EQ(LibraryOperation::OpenLibrary(path), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Fail to load " + path + " library, code 126..."))
      << log.Dump();
  // The loader's own reason follows.
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, "dlopen: " + path)) << log.Dump();
}

TEST(LibraryOperationTest, MissingExportIsLoggedWithTheLoaderCode) {
  HMODULE module = LibraryOperation::OpenLibrary(KORVA_TEST_MODULE);
  ASSERT_NE(module, nullptr);
  LogCapture log;
  EXPECT_EQ(LibraryOperation::GetFuncAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Fail to GetProcAddress function NoSuchExport, code 127..."))
      << log.Dump();
  EXPECT_TRUE(LibraryOperation::CloseLibrary(module));
}

TEST(LibraryOperationTest, NullHandleFindsNothingInTheProcess) {
  // A null handle must not turn into a search of every loaded image.
  LogCapture log;
  EXPECT_EQ(LibraryOperation::GetFuncAddress(nullptr, "malloc"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Fail to GetProcAddress function malloc, code 6..."))
      << log.Dump();
  EXPECT_FALSE(LibraryOperation::CloseLibrary(nullptr));
}

}  // namespace
